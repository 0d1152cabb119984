// The resources that the Windows build puts into the programs: the application icon
// "MAINICON" in six sizes and the application manifest. This test program carries the
// window's resources; tervox-convert.exe carries its own and is read as a data file.
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <string_view>
#include <vector>
#include <windows.h>

namespace {

#pragma pack(push, 2)
struct GroupIconHeader
{
    WORD reserved;
    WORD type;
    WORD count;
};
struct GroupIconEntry
{
    BYTE width;  // 0 stands for 256
    BYTE height;
    BYTE colors;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;  // of the RT_ICON resource that holds the image
};
#pragma pack(pop)

// Resource types and the manifest's id by number: the RT_ names of windows.h are narrow
// texts unless UNICODE is defined.
constexpr WORD kIconType = 3;
constexpr WORD kGroupIconType = 14;
constexpr WORD kManifestType = 24;
constexpr WORD kProcessManifestId = 1;

std::string_view resourceBytes(HMODULE module, LPCWSTR name, WORD type)
{
    HRSRC found = FindResourceW(module, name, MAKEINTRESOURCEW(type));
    if (found == nullptr) return {};
    const void* data = LockResource(LoadResource(module, found));
    if (data == nullptr) return {};
    return {static_cast<const char*>(data), SizeofResource(module, found)};
}

struct ModuleCase
{
    const char* name;
    HMODULE module;
    std::vector<std::string> manifestTexts;
};

// The icon's images: 256 as PNG, the others as bitmaps of their size.
void expectApplicationIcon(HMODULE module)
{
    const std::string_view group = resourceBytes(module, L"MAINICON", kGroupIconType);
    ASSERT_GE(group.size(), sizeof(GroupIconHeader));
    GroupIconHeader header;
    std::memcpy(&header, group.data(), sizeof header);
    ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));

    std::vector<int> sizes;
    for (WORD i = 0; i < header.count; ++i) {
        GroupIconEntry entry;
        std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
        const int size = entry.width == 0 ? 256 : entry.width;
        sizes.push_back(size);
        SCOPED_TRACE(size);
        EXPECT_EQ(entry.bitCount, 32);
        const std::string_view image = resourceBytes(module, MAKEINTRESOURCEW(entry.id), kIconType);
        ASSERT_EQ(image.size(), entry.bytes);
        if (size == 256) {
            EXPECT_TRUE(image.starts_with("\x89PNG\r\n\x1A\n"));
        } else {
            BITMAPINFOHEADER bitmap;
            ASSERT_GE(image.size(), sizeof bitmap);
            std::memcpy(&bitmap, image.data(), sizeof bitmap);
            EXPECT_EQ(bitmap.biSize, sizeof bitmap);
            EXPECT_EQ(bitmap.biWidth, size);
        }
    }
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 32, 48, 64, 128, 256}));
}

TEST(WindowsResources, ProgramsCarryTheIconAndTheirManifest)
{
    HMODULE convert = LoadLibraryExW(L"" TERVOX_CONVERT_EXE, nullptr,
                                     LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(convert, nullptr) << TERVOX_CONVERT_EXE;
    const ModuleCase cases[] = {
        {"window resources",
         GetModuleHandleW(nullptr),
         {"name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"", "level=\"asInvoker\"",
          ">true</dpiAware>"}},
        {"tervox-convert", convert, {"level=\"asInvoker\"", ">UTF-8</activeCodePage>"}},
    };
    for (const ModuleCase& c : cases) {
        SCOPED_TRACE(c.name);
        expectApplicationIcon(c.module);
        const std::string_view manifest =
            resourceBytes(c.module, MAKEINTRESOURCEW(kProcessManifestId), kManifestType);
        ASSERT_FALSE(manifest.empty());
        for (const std::string& text : c.manifestTexts) {
            EXPECT_NE(manifest.find(text), std::string_view::npos) << text;
        }
        // System density awareness only: no per-monitor setting.
        EXPECT_EQ(manifest.find("PerMonitor"), std::string_view::npos);
    }
    FreeLibrary(convert);

    // Windows itself can make an icon of the resource.
    HANDLE icon = LoadImageW(GetModuleHandleW(nullptr), L"MAINICON", IMAGE_ICON, 48, 48, 0);
    EXPECT_NE(icon, nullptr);
    if (icon != nullptr) DestroyIcon(static_cast<HICON>(icon));
}

}  // namespace
