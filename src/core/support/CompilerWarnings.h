#pragma once
// Brackets for code that a compiler warns about wrongly: the warning is off between them and
// nowhere else.

// GCC 12 misreads std::string's inlined insert, which "text" + a temporary string makes, as a
// copy that overlaps, overflows or leaves its bounds (GCC bug 105651; bug 105329 for the
// assignment of a one-character literal, which goes through the same replace).
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define RELAYDEN_GCC12_STRING_INSERT_BEGIN                                                          \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wrestrict\"")                \
        _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")                                   \
            _Pragma("GCC diagnostic ignored \"-Warray-bounds\"")
#define RELAYDEN_GCC12_STRING_INSERT_END _Pragma("GCC diagnostic pop")
#else
#define RELAYDEN_GCC12_STRING_INSERT_BEGIN
#define RELAYDEN_GCC12_STRING_INSERT_END
#endif

// GCC 12 takes the move of a std::variant (a JSONValue) into a vector that grows for a write of
// its index into an object of size 0; no GCC bug names it that we found.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ == 12
#define RELAYDEN_GCC12_VARIANT_MOVE_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wstringop-overflow\"")
#define RELAYDEN_GCC12_VARIANT_MOVE_END _Pragma("GCC diagnostic pop")
#else
#define RELAYDEN_GCC12_VARIANT_MOVE_BEGIN
#define RELAYDEN_GCC12_VARIANT_MOVE_END
#endif
