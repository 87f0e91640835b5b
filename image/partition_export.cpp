// Partition images out of the package: into a host directory (raw or Intel HEX, with
// the totals), back into the package as "hex/" and whole-flash members, or one
// partition to a host file.
#include <cinttypes>
#include <sstream>

#include "app/console.h"
#include "app/host_files.h"
#include "image/intel_hex.h"
#include "image/partition_export.h"
#include "image/partition_outputs.h"
#include "image/whole_flash_image.h"
#include "app/file_output.h"
#include "app/same_file.h"

namespace {

constexpr int HEX_RECORD_LEN = 16;
constexpr char TOTAL_IMAGE_HEX[] = "total_image.hex";
constexpr char HEX_FOLDER[] = "hex/";

// Outputs by file name: the bytes of a partition's image as the package holds them
// (read from their file as they are written), or text made here.
using Outputs = MemberMap;

bool add_output(Outputs& files, const std::string& name, MemberBytes data)
{
    if (!files.emplace(name, std::move(data)).second) {
        MSG_ERROR("Two outputs would be named %s.", name.c_str());
        return false;
    }
    return true;
}

bool hex_text(const PartitionInfo& p, std::ostream& out, bool end_record)
{
    const uint32_t size = static_cast<uint32_t>(p.bytes.size());
    const uint8_t* image = nullptr;
    if (!ok_else_print(p.image(&image))) return false;
    if (writeIntelHex(image, size, out, HEX_RECORD_LEN, p.Start, end_record)) return true;
    MSG_ERROR("[%s] at 0x%x with 0x%x bytes runs past the 32-bit addresses of Intel HEX.", p.name.c_str(), p.Start,
              size);
    return false;
}

MemberBytes bytes_of(const std::ostringstream& text)
{
    const std::string s = text.str();
    return MemberBytes(std::vector<uint8_t>(s.begin(), s.end()));
}

// The file of every partition with bytes, named after the partition: its raw image, or
// "<name>.hex" and the total "total_image.hex" (per partition an extended address
// record, its data and a start address record; one end record at the end). A step of
// ExportAllFiles, whose name its trace carries.
bool partition_files(const ImagePackage& package, bool hex, bool kp, Outputs& files)
{
    std::ostringstream total;
    for (const PartitionInfo& p : package.getPartitions()) {
        if (!p.has_image()) continue;  // the loader let only names of one path component through
        TRACE_D_IN("ExportAllFiles", "[%s]size=%u", p.name.c_str(), static_cast<unsigned>(p.bytes.size()));
        if (!hex) {
            if (!add_output(files, p.name, p.bytes)) return false;
            continue;
        }
        std::ostringstream text;
        if (!hex_text(p, text, true) || !add_output(files, p.name + ".hex", bytes_of(text))) return false;
        if (!kp && is_kp_or_otp(p.name)) continue;
        uint64_t end = p.storage.base_address + p.storage.size;
        if (p.Start >= end) {
            MSG_WARN("%s's address is overflow,skip.[0x%x, flash_end:0x%" PRIx64 "]", p.name.c_str(), p.Start, end);
            continue;
        }
        if (is_emmc_boot_area(p.storage)) continue;
        if (!hex_text(p, total, false)) return false;
    }
    if (!hex) return true;
    total << INTEL_HEX_END_RECORD << '\n';
    return add_output(files, TOTAL_IMAGE_HEX, bytes_of(total));
}

// The bytes into a host file, which appears whole or not at all; bytes read from a
// package are checked against their CRC-32 on the way.
bool write_host_file(const std::string& path, const MemberBytes& data, OutputLinks links)
{
    AtomicFile out(path, links);
    Status st = out.status();
    bool wrote = true;
    if (st) st = data.stream(0, data.size(), [&](const uint8_t* bytes, size_t len) { return wrote = out.write(bytes, len); });
    // A write that failed is told by the commit, in the system's words.
    if (st || !wrote) st = out.commit();
    if (!st) MSG_ERROR("Can't write %s: %s", path.c_str(), st.reason.c_str());
    return st.ok();
}

// Every partition's Intel HEX file and total_image.hex as members under "hex/".
bool hex_members(const ImagePackage& package, Outputs& members)
{
    Outputs files;
    if (!partition_files(package, true, false, files)) return false;
    for (auto& file : files) members[HEX_FOLDER + file.first] = file.second;
    return true;
}

// The whole-flash image of the first storage as the member total_image.bin.
bool total_member(const ImagePackage& package, Outputs& members)
{
    std::vector<uint8_t> bin;
    if (!generateAllBin(package, {false}, bin)) return false;
    members[TOTAL_IMAGE_BIN] = MemberBytes(std::move(bin));
    return true;
}

}  // namespace

bool ExportAllFiles(const ImagePackage& package, const export_request_t& request)
{
    const std::string& directory = request.directory;
    if (!make_folders(directory)) {
        printf("makedir error...\n");
        return false;
    }
    Outputs files;
    if (!partition_files(package, request.hex, request.kp, files)) return false;
    if (request.total) {
        std::vector<uint8_t> bin;
        if (!generateAllBin(package, {request.kp}, bin) ||
            !add_output(files, TOTAL_IMAGE_BIN, MemberBytes(std::move(bin))))
            return false;
    }
    // Named after partitions: a link in the directory is replaced, never followed out of it.
    for (const auto& file : files) {
        if (!output_apart_from_inputs(directory + "/" + file.first, {package.getSource()}, OutputLinks::replace))
            return false;
    }
    for (const auto& file : files) {
        if (!write_host_file(directory + "/" + file.first, file.second, OutputLinks::replace)) return false;
    }
    return true;
}

bool GenerateOutputFiles(ImagePackage& package, const output_files_request_t& request)
{
    Outputs members;
    if ((request.hex && !hex_members(package, members)) || (request.total && !total_member(package, members)))
        return false;
    for (const auto& member : members) package.setFile(member.first, member.second);
    return package.parseConfig(true);
}

void refreshOutputFiles(ImagePackage& package)
{
    std::vector<std::string> hex_files;
    const MemberMap& present = package.getMembers();
    for (auto it = present.lower_bound(HEX_FOLDER); it != present.end() && it->first.rfind(HEX_FOLDER, 0) == 0; ++it)
        hex_files.push_back(it->first);
    for (const std::string& name : hex_files) package.removeFile(name);
    const bool hex = !hex_files.empty();
    const bool total = package.removeFile(TOTAL_IMAGE_BIN);
    if (!hex && !total) return;
    // The images as they are now: a step may have changed the members without parsing.
    const bool parsed = package.parseConfig(true);
    Outputs members;
    if (hex && !(parsed && hex_members(package, members)))
        MSG_WARN("The %s members are removed from the package: they can't be made again from its images.",
                 HEX_FOLDER);
    if (total && !(parsed && total_member(package, members)))
        MSG_WARN("%s is removed from the package: it can't be made again from its images.", TOTAL_IMAGE_BIN);
    for (const auto& member : members) package.setFile(member.first, member.second);
}

bool exportPartition(const ImagePackage& package, const partition_export_request_t& request)
{
    const std::string& name = request.partition;
    const std::string& path = request.path;
    const bool hex = request.hex;
    if (path.empty() || path.back() == '/') {
        printf("please input the <filename>.\n");
        return false;
    }
    const PartitionInfo* part = nullptr;
    for (const PartitionInfo& p : package.getPartitions()) {
        if (p.name == name && p.has_image()) {
            part = &p;
            break;
        }
    }
    if (part == nullptr) {
        MSG_ERROR("There is no image of partition [%s] in the package.", name.c_str());
        return false;
    }
    std::string folder = parent_folder(path);
    if (!folder.empty() && !make_folders(folder)) {
        MSG_ERROR("Can't create the directory %s.", folder.c_str());
        return false;
    }
    const std::string out = hex ? path + ".hex" : path;
    if (!output_apart_from_inputs(out, {package.getSource()})) return false;
    if (!hex) return write_host_file(out, part->bytes, OutputLinks::follow);
    std::ostringstream text;
    return hex_text(*part, text, true) && write_host_file(out, bytes_of(text), OutputLinks::follow);
}
