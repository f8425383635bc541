/*
 * Turns a file into EDID bytes, deciding from its content alone whether it is raw or hex text. The
 * whole file is read first; one byte that is neither printable nor blank makes it raw, and it is
 * handed on as it is. Text is split into lines and words, and each word adds its bytes to the
 * output. The helpers return a reason instead of printing it, and the reader adds tool and path
 * before it complains. After a failure the output may hold bytes from before the bad word.
 */
#include "tools/edid_file.h"

#include <cstdio>
#include <string>

#include "tools/complain.h"
#include "tools/read_file.h"

namespace {

bool blank(uint8_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

bool is_text(const std::vector<uint8_t>& bytes)
{
    for (uint8_t c : bytes)
        if (!blank(c) && (c < 0x20 || c >= 0x7F))
            return false;
    return true;
}

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// One word of hex: "0xH" or "0xHH" is one byte, else pairs of digits.
bool hex_word(const std::string& word, std::vector<uint8_t>* out)
{
    // A bare "0x" is too short for this branch and fails below, as 'x' is no digit.
    if (word.size() > 2 && word[0] == '0' && (word[1] == 'x' || word[1] == 'X')) {
        int value = 0;
        for (size_t i = 2; i < word.size(); ++i) {
            const int d = hex_digit(word[i]);
            // Index 4 would be a third digit, so "0x123" is refused instead of being cut to one
            // byte.
            if (d < 0 || i >= 4)
                return false;
            value = value * 16 + d;
        }
        out->push_back(uint8_t(value));
        return true;
    }
    if (word.size() % 2)
        return false;
    for (size_t i = 0; i < word.size(); i += 2) {
        const int high = hex_digit(word[i]), low = hex_digit(word[i + 1]);
        if (high < 0 || low < 0)
            return false;
        // Bytes go out pair by pair: "00zz" adds 0x00 before it fails.
        out->push_back(uint8_t(high * 16 + low));
    }
    return true;
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    std::string word;
    for (char c : line) {
        if (blank(uint8_t(c)) || c == ',') {
            if (!word.empty())
                out.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        out.push_back(word);
    return out;
}

bool dashes(const std::string& word)
{
    // Three dashes at least, so that "-" or "--" is reported as a bad byte and does not end the
    // data.
    return word.size() >= 3 && word.find_first_not_of('-') == std::string::npos;
}

bool hex_text(const std::string& text, std::vector<uint8_t>* out, std::string* error)
{
    out->clear();
    size_t line_number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::vector<std::string> line = words(text.substr(at, end - at));
        at = end + 1;
        ++line_number;
        // back() on the last word is valid because words() never stores an empty one.
        if (line.empty() || line.back().back() == ':')
            continue;
        // Before the first byte such a line is no terminator and is refused as hex.
        if (!out->empty() && line.size() == 1 && dashes(line[0]))
            break;
        for (size_t i = 0; i < line.size(); ++i) {
            // In "0010: 00 ff" only the first word is dropped; a colon on a later word other than
            // the last is an error.
            if (i == 0 && line[i].back() == ':')
                continue;
            if (!hex_word(line[i], out)) {
                *error = "line " + std::to_string(line_number) + ": \"" + line[i] + "\" is not a hex byte";
                return false;
            }
        }
    }
    if (out->empty()) {
        *error = "no hex bytes in the text";
        return false;
    }
    return true;
}

}  // namespace

bool read_edid_file(const char* tool, const char* path, std::vector<uint8_t>* out)
{
    std::vector<uint8_t> bytes;
    if (!read_whole_file(tool, path, &bytes))
        return false;
    if (bytes.empty()) {
        complain(std::string(tool) + ": " + path + ": the file is empty");
        return false;
    }
    // Raw bytes are passed on without a look at header, length or checksum, so the caller has to
    // judge them.
    if (!is_text(bytes)) {
        *out = std::move(bytes);
        return true;
    }
    std::string error;
    if (!hex_text(std::string(bytes.begin(), bytes.end()), out, &error)) {
        complain(std::string(tool) + ": " + path + ": text that is no EDID in hex: " + error);
        return false;
    }
    return true;
}
