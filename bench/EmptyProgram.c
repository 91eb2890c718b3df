/* The floor of every process-level benchmark: a process that starts and ends. */
int main(void) { return 0; }
