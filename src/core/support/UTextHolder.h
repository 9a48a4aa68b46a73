#pragma once
// An ICU text over UTF-8 bytes in place: ICU's offsets into it are byte offsets.

#include <cstdint>
#include <string_view>

#include <unicode/utext.h>

namespace relayden::text {

struct UTextHolder {
    UText* ut = nullptr;
    explicit UTextHolder(std::string_view s) {
        UErrorCode status = U_ZERO_ERROR;
        ut = utext_openUTF8(nullptr, s.data(), static_cast<int64_t>(s.size()), &status);
    }
    ~UTextHolder() {
        if (ut) utext_close(ut);
    }
    UTextHolder(const UTextHolder&) = delete;
    UTextHolder& operator=(const UTextHolder&) = delete;
};

}  // namespace relayden::text
