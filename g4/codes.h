// The code words of CCITT T.4 and T.6 run-length and two-dimensional coding, shared by the Group 4
// encoder and decoder. Each word is written here as its bits, most significant first, exactly as
// the recommendations tabulate them, and turned into a value and a length at compile time.
//
// A run of one colour is coded as makeup words (multiples of 64) followed by one terminating word
// (0 to 63). White and black have their own words up to 1728; the makeup words of 1792 to 2560
// are common to both. A run longer than 2560 repeats the 2560 word.
#ifndef ABIC_G4_CODES_H
#define ABIC_G4_CODES_H

#include <array>
#include <cstdint>

namespace abic::g4 {

struct Code {
  uint16_t bits = 0;  // the word, right-aligned
  uint8_t length = 0;
};

constexpr Code code(const char* s) {
  Code c;
  for (; *s != '\0'; ++s) {
    c.bits = static_cast<uint16_t>(c.bits << 1 | (*s == '1' ? 1 : 0));
    ++c.length;
  }
  return c;
}

// Two-dimensional coding modes.
inline constexpr Code kPass = code("0001");
inline constexpr Code kHorizontal = code("001");
// Vertical modes by a1 - b1 + 3: VL3, VL2, VL1, V0, VR1, VR2, VR3.
inline constexpr std::array<Code, 7> kVertical = {code("0000010"), code("000010"), code("010"),
                                                  code("1"),       code("011"),    code("000011"),
                                                  code("0000011")};
// The end-of-line word; two of them end a Group 4 block (EOFB).
inline constexpr Code kEol = code("000000000001");

// Terminating words of runs 0 to 63.
inline constexpr std::array<Code, 64> kWhiteTerminating = {
    code("00110101"), code("000111"),   code("0111"),     code("1000"),     code("1011"),
    code("1100"),     code("1110"),     code("1111"),     code("10011"),    code("10100"),
    code("00111"),    code("01000"),    code("001000"),   code("000011"),   code("110100"),
    code("110101"),   code("101010"),   code("101011"),   code("0100111"),  code("0001100"),
    code("0001000"),  code("0010111"),  code("0000011"),  code("0000100"),  code("0101000"),
    code("0101011"),  code("0010011"),  code("0100100"),  code("0011000"),  code("00000010"),
    code("00000011"), code("00011010"), code("00011011"), code("00010010"), code("00010011"),
    code("00010100"), code("00010101"), code("00010110"), code("00010111"), code("00101000"),
    code("00101001"), code("00101010"), code("00101011"), code("00101100"), code("00101101"),
    code("00000100"), code("00000101"), code("00001010"), code("00001011"), code("01010010"),
    code("01010011"), code("01010100"), code("01010101"), code("00100100"), code("00100101"),
    code("01011000"), code("01011001"), code("01011010"), code("01011011"), code("01001010"),
    code("01001011"), code("00110010"), code("00110011"), code("00110100")};

inline constexpr std::array<Code, 64> kBlackTerminating = {
    code("0000110111"),   code("010"),          code("11"),           code("10"),
    code("011"),          code("0011"),         code("0010"),         code("00011"),
    code("000101"),       code("000100"),       code("0000100"),      code("0000101"),
    code("0000111"),      code("00000100"),     code("00000111"),     code("000011000"),
    code("0000010111"),   code("0000011000"),   code("0000001000"),   code("00001100111"),
    code("00001101000"),  code("00001101100"),  code("00000110111"),  code("00000101000"),
    code("00000010111"),  code("00000011000"),  code("000011001010"), code("000011001011"),
    code("000011001100"), code("000011001101"), code("000001101000"), code("000001101001"),
    code("000001101010"), code("000001101011"), code("000011010010"), code("000011010011"),
    code("000011010100"), code("000011010101"), code("000011010110"), code("000011010111"),
    code("000001101100"), code("000001101101"), code("000011011010"), code("000011011011"),
    code("000001010100"), code("000001010101"), code("000001010110"), code("000001010111"),
    code("000001100100"), code("000001100101"), code("000001010010"), code("000001010011"),
    code("000000100100"), code("000000110111"), code("000000111000"), code("000000100111"),
    code("000000101000"), code("000001011000"), code("000001011001"), code("000000101011"),
    code("000000101100"), code("000001011010"), code("000001100110"), code("000001100111")};

// Makeup words of runs 64 * k, at index k - 1 (k from 1 to 40: 64 to 2560).
inline constexpr std::array<Code, 40> kWhiteMakeup = {
    code("11011"),        code("10010"),        code("010111"),       code("0110111"),
    code("00110110"),     code("00110111"),     code("01100100"),     code("01100101"),
    code("01101000"),     code("01100111"),     code("011001100"),    code("011001101"),
    code("011010010"),    code("011010011"),    code("011010100"),    code("011010101"),
    code("011010110"),    code("011010111"),    code("011011000"),    code("011011001"),
    code("011011010"),    code("011011011"),    code("010011000"),    code("010011001"),
    code("010011010"),    code("011000"),       code("010011011"),    code("00000001000"),
    code("00000001100"),  code("00000001101"),  code("000000010010"), code("000000010011"),
    code("000000010100"), code("000000010101"), code("000000010110"), code("000000010111"),
    code("000000011100"), code("000000011101"), code("000000011110"), code("000000011111")};

inline constexpr std::array<Code, 40> kBlackMakeup = {
    code("0000001111"),    code("000011001000"),  code("000011001001"),  code("000001011011"),
    code("000000110011"),  code("000000110100"),  code("000000110101"),  code("0000001101100"),
    code("0000001101101"), code("0000001001010"), code("0000001001011"), code("0000001001100"),
    code("0000001001101"), code("0000001110010"), code("0000001110011"), code("0000001110100"),
    code("0000001110101"), code("0000001110110"), code("0000001110111"), code("0000001010010"),
    code("0000001010011"), code("0000001010100"), code("0000001010101"), code("0000001011010"),
    code("0000001011011"), code("0000001100100"), code("0000001100101"), code("00000001000"),
    code("00000001100"),   code("00000001101"),   code("000000010010"),  code("000000010011"),
    code("000000010100"),  code("000000010101"),  code("000000010110"),  code("000000010111"),
    code("000000011100"),  code("000000011101"),  code("000000011110"),  code("000000011111")};

}  // namespace abic::g4

#endif
