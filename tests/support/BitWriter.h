#pragma once

// Bits written most significant first, with exp-Golomb codes, for codec headers made by
// hand in tests.

#include <QByteArray>

#include <cstdint>

namespace korvane::test {

class BitWriter {
public:
    // Bits above the value's 32 are zeros (a run of them may be written at once).
    void put(unsigned value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            if (used_ % 8 == 0)
                bytes_.append('\0');
            if (i < 32 && ((value >> i) & 1))
                bytes_[bytes_.size() - 1] = char(uint8_t(bytes_.back()) | (0x80 >> (used_ % 8)));
            ++used_;
        }
    }
    void ue(unsigned value) {
        const unsigned coded = value + 1;
        int bits = 0;
        while ((coded >> bits) > 1)
            ++bits;
        put(0, bits);
        put(coded, bits + 1);
    }
    QByteArray bytes() const { return bytes_; }
    // With the RBSP trailing bits.
    QByteArray finished() {
        put(1, 1);
        while (used_ % 8 != 0)
            put(0, 1);
        return bytes_;
    }

private:
    QByteArray bytes_;
    int used_ = 0;
};

} // namespace korvane::test
