"""Power-cut runs of the program (docs/POWER_CUT.md): a file system that loses what was not flushed, a
runner that cuts a storm of real instances, and an oracle that judges what the next master makes of
what survived."""
