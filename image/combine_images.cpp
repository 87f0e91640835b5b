// The combined image file: firmware images joined as PKLT records, each payload stored
// as it is, as .xz or as an LZ4 block. The file is built in memory, written in one
// piece, read back and decoded record by record before it takes the output's place; a
// run that fails leaves no output.
#include <lz4.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "app/bytes.h"
#include "app/common.h"
#include "app/console.h"
#include "app/file_output.h"
#include "app/host_files.h"
#include "app/same_file.h"
#include "app/xz_codec.h"
#include "app/xz_work_dir.h"
#include "image/combine_images.h"
#include "image/pklt_record.h"
#include "security/image_magic.h"

namespace {

// Every record uses the first preset: the codec fixes its settings on the first call.
const int kXzPreset = 0;

// One parsed entry: its path, run address (PKLT_NO_RUN_ADDRESS for "null"), routine and whole
// file. image includes the header. The payload is whatever follows the first PKLT_HEAD_SIZE bytes,
// and check_combine_input ensures those bytes exist before payload() is used.
struct combine_entry_t {
    std::string path;
    uint64_t run_address = 0;
    uint16_t routine = COMBINE_ROUTINE_NONE;
    Bytes image;

    const uint8_t* payload() const { return image.data() + PKLT_HEAD_SIZE; }
    // check_combine_input bounds the payload to INT_MAX, so this uint32_t cast keeps the full
    // length.
    uint32_t payload_size() const { return static_cast<uint32_t>(image.size() - PKLT_HEAD_SIZE); }
};

std::vector<std::string> split_fields(const std::string& text)
{
    // Starting with one empty field means every comma adds a field. "a.bin,0x1000,xz" gives 3
    // fields and "" gives one empty field. In "a,,b", or with a trailing comma, the empty fields
    // still count.
    std::vector<std::string> fields(1);
    for (char c : text) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

bool parse_routine(const std::string& name, uint16_t* routine)
{
    // Only the all-lower and all-upper spellings match, so "Xz" is refused.
    if (name == "xz" || name == "XZ")
        *routine = COMBINE_ROUTINE_XZ;
    else if (name == "lz4" || name == "LZ4")
        *routine = COMBINE_ROUTINE_LZ4;
    else if (name == "null" || name == "NULL")
        *routine = COMBINE_ROUTINE_NONE;
    else
        return false;
    return true;
}

// One "<file>,<run address>,<routine>" entry with its image read and checked.
Status parse_entry(const std::string& text, combine_entry_t* e)
{
    // Checks run in order: field count, file existence, run address, routine, then the read and
    // header check. A bad path is therefore reported before a bad address.
    std::vector<std::string> fields = split_fields(text);
    if (fields.size() != 3)
        return refusal(kResultFailed, "Entry [%s] is not <file>,<run address or null>,<xz, lz4 or null>.",
                       text.c_str());
    e->path = fields[0];
    const char* path = e->path.c_str();
    if (!file_exists(e->path)) return refusal(kResultFailed, "%s is not existed.", path);
    if (fields[1] == "null" || fields[1] == "NULL")
        e->run_address = PKLT_NO_RUN_ADDRESS;
    else if (!ParseNumber(fields[1], &e->run_address))
        return refusal(kResultFailed, "Parse %s run address error.", path);
    if (!parse_routine(fields[2], &e->routine))
        return refusal(kResultFailed, "Not support Compression Alogrithm Routine: %s", fields[2].c_str());
    if (!ReadFileToVector(e->path, e->image)) return refusal(kResultFailed, "%s open failed.", path);
    return check_combine_input(e->path, e->image);
}

std::string base_name(const std::string& path)
{
    // With no '/', find_last_of returns npos and npos + 1 wraps to 0, so the whole path is kept.
    // "dir/app.bin" gives "app.bin", which is the name handed to the xz work directory.
    return path.substr(path.find_last_of('/') + 1);
}

Status xz_payload(const combine_entry_t& e, XzWorkDir& work, Bytes& stored)
{
    MSG_OK("Start xz compress...");
    if (!work.compress(kXzPreset, base_name(e.path), e.payload(), e.payload_size(), stored))
        return refusal(kResultFailed, "Compression [%s] faild!", e.path.c_str());
    return Status::success();
}

Status lz4_payload(const combine_entry_t& e, Bytes& stored)
{
    MSG_OK("Start lz4 compress...");
    const int len = static_cast<int>(e.payload_size());
    // LZ4_compressBound returns 0 when the input exceeds what LZ4 accepts. A non-positive bound is
    // therefore sent to the same refusal as a failed allocation.
    const int bound = LZ4_compressBound(len);
    try {
        if (bound <= 0) throw std::bad_alloc();
        stored.resize(static_cast<size_t>(bound));
    } catch (const std::bad_alloc&) {
        return refusal(kResultFailed, "Failed to allocate memory for *compressed_data");
    }
    // The destination holds the full bound, so a non-positive return means the codec failed rather
    // than ran out of room. The buffer is then trimmed to the n bytes produced.
    const int n = LZ4_compress_default(reinterpret_cast<const char*>(e.payload()),
                                       reinterpret_cast<char*>(stored.data()), len, bound);
    if (n <= 0)
        return refusal(kResultFailed,
                       "A 0 or negative result from LZ4_compress_default() indicates a failure trying to compress "
                       "the data");
    stored.resize(static_cast<size_t>(n));
    // An empty payload has len 0, so its ratio is printed as 0 rather than divided.
    MSG_OK("We successfully compressed some data! Ratio: %.2f", len != 0 ? static_cast<double>(n) / len : 0.0);
    return Status::success();
}

// The stored payload of an entry by its routine.
Status make_payload(const combine_entry_t& e, XzWorkDir& work, Bytes& stored)
{
    if (e.routine == COMBINE_ROUTINE_NONE) {
        stored.assign(e.payload(), e.payload() + e.payload_size());
        MSG_OK("Add normal %s %d ok.", e.path.c_str(), static_cast<int>(e.payload_size()));
        return Status::success();
    }
    // Any routine other than none and xz goes to lz4; parse_routine yields only these three.
    Status made = e.routine == COMBINE_ROUTINE_XZ ? xz_payload(e, work, stored) : lz4_payload(e, stored);
    if (made)
        MSG_OK("Compress %s from %d to %d ok.", e.path.c_str(), static_cast<int>(e.payload_size()),
               static_cast<int>(stored.size()));
    return made;
}

// The payload of a record as the device's loader would restore it, `expected` bytes.
Status decode_record(const pklt_record_t& r, size_t index, uint32_t expected, XzWorkDir& work, Bytes& out)
{
    // The record must announce exactly the image's payload length before anything is decoded. Its
    // stored size must also fit the int the codecs take.
    if (r.plain_size != expected || r.stored_size > static_cast<uint32_t>(INT_MAX))
        return refusal(kResultFailed, "Record %d announces %u bytes, its image has %u.", static_cast<int>(index),
                       static_cast<unsigned>(r.plain_size), static_cast<unsigned>(expected));
    // One byte more than the payload, so that an empty one is decoded into a buffer too.
    out.assign(expected + static_cast<size_t>(1), 0);
    const int stored = static_cast<int>(r.stored_size);
    int produced = -1;
    // Each codec branch leaves produced as the decoded length, which the shared code below checks
    // against expected. The none branch returns early after its own length check.
    switch (r.routine) {
    case COMBINE_ROUTINE_XZ: {
        // The xz check decodes through the same work directory as compression. Each record uses
        // its own name, such as "check0" for the first.
        const char* dir = work.get();
        const std::string name = "check" + std::to_string(index);
        if (dir == nullptr || xz_code_buffer(kXzPreset, dir, name.c_str(), r.payload, stored, out.data(),
                                             static_cast<int>(expected), &produced, XzWorkDir::keep(), 1) != 0)
            return refusal(kResultFailed, "Compression faild!");
        break;
    }
    case COMBINE_ROUTINE_LZ4:
        // LZ4_decompress_safe writes at most expected bytes and returns a negative value for a
        // malformed block.
        produced = LZ4_decompress_safe(reinterpret_cast<const char*>(r.payload), reinterpret_cast<char*>(out.data()),
                                       stored, static_cast<int>(expected));
        if (produced < 0)
            return refusal(kResultFailed, "The LZ4 block of record %d does not decode.", static_cast<int>(index));
        break;
    case COMBINE_ROUTINE_NONE:
        MSG_OK("Process normal image.");
        if (r.stored_size != expected)
            return refusal(kResultFailed, "Record %d stores %u bytes, its image has %u.", static_cast<int>(index),
                           static_cast<unsigned>(r.stored_size), static_cast<unsigned>(expected));
        out.assign(r.payload, r.payload + expected);
        return Status::success();
    default:
        return refusal(kResultFailed, "Not support Compression Alogrithm Routine: %d", static_cast<int>(r.routine));
    }
    MSG_OK("Decompress one image from %d to %d ok.", stored, produced);
    // The spare byte and any unused tail are dropped before the lengths are compared.
    out.resize(static_cast<size_t>(produced));
    if (produced != static_cast<int>(expected))
        return refusal(kResultFailed, "Record %d decodes to %d bytes, its image has %u.", static_cast<int>(index),
                       produced, static_cast<unsigned>(expected));
    return Status::success();
}

// The record keeps the image's own header bytes and carries the entry's fields.
bool record_matches(const pklt_record_t& r, const combine_entry_t& e, const Bytes& decoded)
{
    // A record must carry the entry's routine, PKLT_VERSION and the entry's run address. Its
    // header must hold the image's first 16 bytes and its bytes 44 to 47. Its decoded payload must
    // equal the image after its header, byte for byte.
    return r.routine == e.routine && r.version == PKLT_VERSION && r.run_address == e.run_address &&
           memcmp(r.head, e.image.data(), 16) == 0 && memcmp(r.head + 44, e.image.data() + 44, 4) == 0 &&
           std::equal(decoded.begin(), decoded.end(), e.image.begin() + PKLT_HEAD_SIZE, e.image.end());
}

Status verify_combined(const Bytes& file, const std::vector<combine_entry_t>& entries, XzWorkDir& work)
{
    std::vector<pklt_record_t> records;
    // The walk parses the bytes read back into records. A record count different from the entry
    // count is refused.
    Status walk = pklt_walk(file.data(), file.size(), entries.size(), &records);
    if (!walk) return walk;
    if (records.size() != entries.size())
        return refusal(kResultFailed, "The file holds %d records for %d images.", static_cast<int>(records.size()),
                       static_cast<int>(entries.size()));
    std::vector<Bytes> decoded(records.size());
    // All records are decoded before any is compared with its entry, so a decode failure is
    // reported ahead of a content mismatch.
    for (size_t i = 0; i < records.size(); ++i) {
        Status read = decode_record(records[i], i, entries[i].payload_size(), work, decoded[i]);
        if (!read) return read;
        MSG_OK("Check one image");
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (!record_matches(records[i], entries[i], decoded[i])) return refusal(kResultFailed, "Check data failed.");
    }
    return Status::success();
}

}  // namespace

Status check_combine_input(const std::string& path, const std::vector<uint8_t>& image)
{
    // The magic is tested first, on whatever length was read; the length checks follow.
    if (!CheckImageMagic(image)) return refusal(kResultFailed, "%s is not a valid Zorq binary file.", path.c_str());
    if (image.size() < PKLT_HEAD_SIZE)
        return refusal(kResultFailed, "%s is shorter than the 48 bytes of a record header.", path.c_str());
    // The codecs take the payload's length as an int.
    if (image.size() - PKLT_HEAD_SIZE > static_cast<size_t>(INT_MAX))
        return refusal(kResultFailed, "%s is too large to combine.", path.c_str());
    return Status::success();
}

bool CombineImages(const std::vector<std::string>& entry_texts, const std::string& out_path, int align)
{
    MSG_OK("Start to combine...");
    if (entry_texts.empty()) {
        MSG_ERROR("At least one file to pack and compress.");
        return false;
    }
    if (out_path.empty() || align <= 0) {
        MSG_ERROR("No output file is named.");
        return false;
    }
    // One work directory serves every xz compression and the xz decoding during the check.
    XzWorkDir work("fwtool_combine_");
    std::vector<combine_entry_t> entries(entry_texts.size());
    std::vector<std::string> paths;
    // All entries are parsed, read and checked before anything is compressed, so the output path
    // is compared against every input path.
    for (size_t i = 0; i < entries.size(); ++i) {
        if (!ok_else_print(parse_entry(entry_texts[i], &entries[i]))) return false;
        paths.push_back(entries[i].path);
    }
    if (!output_apart_from_inputs(out_path, paths)) return false;
    Bytes out;
    for (size_t i = 0; i < entries.size(); ++i) {
        const combine_entry_t& e = entries[i];
        Bytes stored;
        if (!ok_else_print(make_payload(e, work, stored))) return false;
        // Each record is its header, the stored payload, and then the fill that pklt_fill computes
        // for `align`, written as 0xFF bytes.
        const size_t record_len = PKLT_HEAD_SIZE + stored.size();
        const size_t fill = pklt_fill(record_len, static_cast<size_t>(align));
        const bool last = i + 1 == entries.size();
        uint8_t head[PKLT_HEAD_SIZE];
        // The header takes the image's own header bytes plus the plain and stored sizes. Its next
        // field is the stored size plus fill, or 0 for the last record.
        pklt_write_head(head, e.image.data(), e.routine, e.payload_size(), static_cast<uint32_t>(stored.size()),
                        last ? 0 : static_cast<uint32_t>(stored.size() + fill), e.run_address);
        out.insert(out.end(), head, head + PKLT_HEAD_SIZE);
        out.insert(out.end(), stored.begin(), stored.end());
        out.insert(out.end(), fill, 0xFF);
    }
    // Checked before it takes the output's place: a file that fails is never seen there.
    Status written = write_checked_output_file(out_path, out.data(), out.size(), [&](const Bytes& file) {
        // The callback gets the file's bytes as `file`, and those are what get verified. Returning
        // false makes the write report kWriteCheckFailed.
        MSG_OK("Combine success. Total size is %ld.", static_cast<long>(out.size()));
        MSG_OK("Start to check...");
        if (ok_else_print(verify_combined(file, entries, work))) return true;
        MSG_ERROR("Check failed...");
        return false;
    });
    // A failed check has already printed its message, so only other write failures print their
    // reason here.
    if (written.code == kWriteCheckFailed) return false;
    if (!written) {
        MSG_ERROR("Can't write %s: %s", out_path.c_str(), written.reason.c_str());
        return false;
    }
    MSG_OK("Combine and check success.");
    return true;
}
