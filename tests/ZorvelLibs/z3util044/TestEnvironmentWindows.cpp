// Windows only: the Win32 environment, which the library reads with GetEnvironmentVariableW.
#include "Environment.h"
#include "TestEnvironment.h"
#include "Win32Api.h"

// m_OldValue has to be filled before the body calls Set, or the destructor would put back the new
// value.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value)
    : m_Name(name), m_OldValue(ZorvelUtilities::GetEnvironmentText(name)) {
    Set(m_Name, value != nullptr ? std::optional<std::wstring>(value) : std::nullopt);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { Set(m_Name, m_OldValue); }

void ScopedEnvironmentVariable::Set(const std::wstring& name, const std::optional<std::wstring>& value) {
    // A null value deletes the variable, so nullopt removes it while an empty string is passed on
    // as a value.
    SetEnvironmentVariableW(name.c_str(), value.has_value() ? value->c_str() : nullptr);
}
