// Linux only: ownership of one file descriptor; nothing else goes here.
#pragma once

#include <unistd.h>
#include <utility>

// Owns one descriptor until it is handed over with Release(), so every early return closes it.
class UniqueFd {
public:
    explicit UniqueFd(int fd) : m_Fd(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
    }
    int Get() const { return m_Fd; }
    int Release() { return std::exchange(m_Fd, -1); }

private:
    int m_Fd;  // the owned descriptor, or -1
};
