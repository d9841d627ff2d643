/*
 * Lists the DLLs a 64-bit PE file imports by reading its DOS header, NT headers, section table and
 * import descriptors from a byte copy of the file, without loading it. Every structure is read
 * through one bounds-checked copy that throws on a truncated image. Relative virtual addresses are
 * turned into file offsets through the section that contains them.
 */
#include "tests/e2e/executable_image_win.hpp"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <cstring>
#include <stdexcept>

namespace Tavelin::Orbisk::Launcher::Testing {

std::vector<std::string> ImportedDlls(const std::string& image) {
    // Copies `sizeof value` bytes at `offset` into a fresh struct, so no misaligned pointer is
    // ever dereferenced, and throws when that range runs past the end of the image.
    auto at = [&](size_t offset, auto value) {
        if (offset + sizeof value > image.size()) throw std::runtime_error("truncated image");
        std::memcpy(&value, image.data() + offset, sizeof value);
        return value;
    };
    const auto dos = at(0, IMAGE_DOS_HEADER{});
    const auto nt = at(static_cast<size_t>(dos.e_lfanew), IMAGE_NT_HEADERS64{});
    if (nt.Signature != IMAGE_NT_SIGNATURE || nt.OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR64_MAGIC)
        throw std::runtime_error("not a PE32+ image");
    // The section table starts right after the optional header, whose size is taken from the file
    // header rather than from sizeof.
    const size_t sections = static_cast<size_t>(dos.e_lfanew) + offsetof(IMAGE_NT_HEADERS64, OptionalHeader) +
                            nt.FileHeader.SizeOfOptionalHeader;
    // Maps an address through the section holding it: for example, 0x2010 in a section at 0x2000
    // with raw data at 0x800 gives file offset 0x810.
    auto fileOffset = [&](DWORD rva) -> size_t {
        for (WORD i = 0; i < nt.FileHeader.NumberOfSections; ++i) {
            const auto section = at(sections + i * sizeof(IMAGE_SECTION_HEADER), IMAGE_SECTION_HEADER{});
            if (rva >= section.VirtualAddress && rva < section.VirtualAddress + section.Misc.VirtualSize)
                return rva - section.VirtualAddress + section.PointerToRawData;
        }
        throw std::runtime_error("address outside every section");
    };
    std::vector<std::string> names;
    const DWORD directory = nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress;
    if (directory == 0) return names;
    // The descriptor array ends with an all-zero entry, which is detected by its zero Name.
    for (size_t entry = fileOffset(directory);; entry += sizeof(IMAGE_IMPORT_DESCRIPTOR)) {
        const auto descriptor = at(entry, IMAGE_IMPORT_DESCRIPTOR{});
        if (descriptor.Name == 0) break;
        std::string name(image.c_str() + fileOffset(descriptor.Name));
        // Lowercased so that callers can compare against names like "kernel32.dll" however the
        // linker cased them.
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        names.push_back(name);
    }
    return names;
}

}  // namespace Tavelin::Orbisk::Launcher::Testing
