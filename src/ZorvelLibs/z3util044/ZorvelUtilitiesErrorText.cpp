// FormatLastErrorDisplayString: the system's text for the code, or a generic one, and the code
// itself when asked for.
#include "SystemErrorText.h"
#include "ZorvelUtilities.h"

namespace ZorvelUtilities {

CZString FormatLastErrorDisplayString(unsigned long errorCode, bool withCode) {
    try {
        std::wstring text = SystemErrorText(errorCode);
        if (text.empty()) {
            text = L"Unknown error.";
        }
        if (withCode) {
            text += L" (error " + std::to_wstring(errorCode) + L")";
        }
        return CZString(std::move(text));
    } catch (...) {
        return CZString();
    }
}

}  // namespace ZorvelUtilities
