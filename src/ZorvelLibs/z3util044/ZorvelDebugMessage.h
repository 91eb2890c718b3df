// One diagnostic message as the manager receives it.
#pragma once

#include "CZString.h"

class ZorvelDebugMessage {
public:
    ZorvelDebugMessage(CZString text, CZString file, unsigned int line, CZString method);

    const CZString& Text() const { return m_Text; }
    const CZString& File() const { return m_File; }
    unsigned int Line() const { return m_Line; }
    const CZString& Method() const { return m_Method; }

private:
    CZString m_Text;      // formatted message text
    CZString m_File;      // source file, empty when not shown
    unsigned int m_Line;  // source line of the emitting call
    CZString m_Method;    // emitting function, empty when not shown
};
