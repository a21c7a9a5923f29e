// What the UTF-16 fuzz targets share: reading the input, and failing loudly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

// The input as UTF-16 units, two bytes each, little-endian; an odd last byte is ignored.
inline std::u16string Utf16Units(const std::uint8_t* data, std::size_t size)
{
    std::u16string text(size / 2, u'\0');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char16_t>(data[2 * i] | data[2 * i + 1] << 8);
    return text;
}

// Ends the run so that libFuzzer keeps the input: an invariant does not hold.
inline void Require(bool condition)
{
    if (!condition)
        std::abort();
}
