// POSIX only.
#include <cstdlib>

#include "Environment.h"
#include "TestEnvironment.h"
#include "TextEncoding.h"

// The old value is read in the initializer list, before Set in the body overwrites it; the
// destructor hands that value back to Set.
ScopedEnvironmentVariable::ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value)
    : m_Name(name), m_OldValue(ZorvelUtilities::GetEnvironmentText(name)) {
    Set(m_Name, value != nullptr ? std::optional<std::wstring>(value) : std::nullopt);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { Set(m_Name, m_OldValue); }

void ScopedEnvironmentVariable::Set(const std::wstring& name, const std::optional<std::wstring>& value) {
    const std::string narrowName = ZorvelUtilities::ToUtf8(name);
    if (value.has_value()) {
        // The last argument, 1, makes setenv replace an existing value; with 0 it would leave that
        // value in place.
        setenv(narrowName.c_str(), ZorvelUtilities::ToUtf8(*value).c_str(), 1);
    } else {
        unsetenv(narrowName.c_str());
    }
}
