// Sets (or removes) one environment variable of this process for the life of the object, the way
// the library reads it on this target, and restores the old state afterwards.
#pragma once

#include <optional>
#include <string>

class ScopedEnvironmentVariable {
public:
    // A null value removes the variable.
    ScopedEnvironmentVariable(const wchar_t* name, const wchar_t* value);
    ~ScopedEnvironmentVariable();
    ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
    ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

private:
    static void Set(const std::wstring& name, const std::optional<std::wstring>& value);

    std::wstring m_Name;                     // the variable
    std::optional<std::wstring> m_OldValue;  // its value before, nullopt when it was not set
};
