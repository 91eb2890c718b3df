// POSIX only: O_APPEND, one write() per line.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "TraceFile.h"

namespace FaultPoints {

TraceFile::TraceFile(const std::string& utf8Path) {
    if (!utf8Path.empty()) {
        m_Handle = open(utf8Path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    }
}

TraceFile::~TraceFile() {
    if (m_Handle >= 0) {
        close(static_cast<int>(m_Handle));
        m_Handle = -1;
    }
}

void TraceFile::Write(const std::string& line) {
    if (m_Handle < 0) {
        return;
    }
    const int savedErrno = errno;  // the call at the point reports its own errno
    while (write(static_cast<int>(m_Handle), line.data(), line.size()) < 0 && errno == EINTR) {
    }
    errno = savedErrno;
}

}  // namespace FaultPoints
