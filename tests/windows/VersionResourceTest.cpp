// The DLL's version resource as Windows reads it (GetFileVersionInfoW and
// VerQueryValueW): the numbers of the fixed part and the texts of the U.S.
// English, Unicode table.
#include <gtest/gtest.h>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

namespace {

// The DLL's file, found the way the loader finds it (the test's path holds
// the build folder).
std::wstring dllPath() {
    std::vector<wchar_t> path(32768);
    // Returns the length without the closing zero, or 0 when nothing is found; the path is then
    // empty, which SetUp reports.
    const DWORD n = ::SearchPathW(nullptr, PERSISTENCE_DLL_NAME, nullptr,
                                  static_cast<DWORD>(path.size()), path.data(), nullptr);
    return std::wstring(path.data(), n);
}

// SetUp loads the whole resource into info_ anew for each test. The pointers that value returns
// point into info_, so they hold only while the fixture lives and info_ is not resized; text
// returns a copy. When an assertion in SetUp fails, the test body does not run.
class VersionResourceTest : public ::testing::Test {
protected:
    void SetUp() override {
        path_ = dllPath();
        ASSERT_FALSE(path_.empty()) << "no " << PERSISTENCE_DLL_NAME << " on the path";
        DWORD ignored = 0;
        const DWORD size = ::GetFileVersionInfoSizeW(path_.c_str(), &ignored);
        ASSERT_NE(size, 0u) << "no version resource, error " << ::GetLastError();
        info_.resize(size);
        ASSERT_NE(::GetFileVersionInfoW(path_.c_str(), 0, size, info_.data()), 0)
            << "error " << ::GetLastError();
    }

    // The value under a sub-block, or nullptr.
    const void* value(const wchar_t* subBlock, UINT* length) {
        void* found = nullptr;
        if (::VerQueryValueW(info_.data(), subBlock, &found, length) == 0)
            return nullptr;
        return found;
    }

    std::wstring text(const std::wstring& name) {
        UINT length = 0;
        // The table is named by language and code page in hexadecimal: 0409, then 04B0, which is
        // 1200 in decimal. The test of the texts checks the same pair in the translation entry.
        const std::wstring subBlock = L"\\StringFileInfo\\040904B0\\" + name;
        const auto* found = static_cast<const wchar_t*>(value(subBlock.c_str(), &length));
        if (found == nullptr || length == 0)
            return L"<missing>";
        return std::wstring(found, length - 1);  // the length counts the closing zero
    }

    std::wstring path_;
    std::vector<unsigned char> info_;
};

TEST_F(VersionResourceTest, FixedPartCarriesTheLibraryVersionForFileAndProduct) {
    UINT length = 0;
    const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(value(L"\\", &length));
    // Asserted, not expected: the lines below read through the pointer.
    ASSERT_NE(fixed, nullptr);
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // MAKELONG takes the low word first, so the minor number comes before the major one. Version
    // 2.5.7 gives high = 0x00020005 and low = 0x00070000, the fourth number being 0.
    const DWORD high = MAKELONG(PERSISTENCE_VERSION_MINOR, PERSISTENCE_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, PERSISTENCE_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    // Only the bits set in the mask are meaningful; none of those may be set, such as the debug or
    // prerelease flag.
    EXPECT_EQ(fixed->dwFileFlags & fixed->dwFileFlagsMask, 0u);
}

TEST_F(VersionResourceTest, TextsNameTheProductTheFileAndTheirVersions) {
    UINT length = 0;
    const auto* translation = static_cast<const WORD*>(value(L"\\VarFileInfo\\Translation", &length));
    ASSERT_NE(translation, nullptr);
    // One translation is two WORDs, language and code page. More pairs may follow; the first is
    // the one checked.
    ASSERT_GE(length, 2 * sizeof(WORD));
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const struct {
        const wchar_t* name;
        // A std::wstring, so that EXPECT_EQ compares the characters and not two pointers.
        std::wstring expected;
    } cases[] = {
        {L"ProductName", PERSISTENCE_PRODUCT_NAME},
        {L"ProductVersion", PERSISTENCE_VERSION_TEXT},
        {L"FileVersion", PERSISTENCE_VERSION_TEXT},
        {L"OriginalFilename", PERSISTENCE_DLL_NAME},
        {L"InternalName", PERSISTENCE_DLL_NAME},
    };
    for (const auto& c : cases)
        EXPECT_EQ(text(c.name), c.expected) << "the text " << c.name;
    // The wording of the description is left open; it only has to exist.
    EXPECT_NE(text(L"FileDescription"), L"<missing>");
}

}  // namespace
