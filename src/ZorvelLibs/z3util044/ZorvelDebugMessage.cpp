/*
 * Builds the message by moving its by-value text arguments into the members.
 */
#include "ZorvelDebugMessage.h"

#include <utility>

ZorvelDebugMessage::ZorvelDebugMessage(CZString text, CZString file, unsigned int line, CZString method)
    : m_Text(std::move(text)), m_File(std::move(file)), m_Line(line), m_Method(std::move(method)) {}
