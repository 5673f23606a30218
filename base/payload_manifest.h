// The payload table: the 24 files that the launcher carries as resources of
// the type "FILE", in the order in which it writes them. The launcher, hzl
// and the payload build all read this one table.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/launcher_contract.h"

inline constexpr std::string_view kPayloadResourceType = "FILE";

// How a row is stored: in "!HZL" container form (its name ends in "_") or as
// the plain file.
enum class StoredForm { kContainer, kPlain };

struct PayloadRow {
  std::string_view ResourceName;  // as the launcher asks for it
  std::string_view TargetName;    // file name in the working folder
  StoredForm Form;
};

inline constexpr std::size_t kPayloadRowCount = 24;

inline constexpr std::array<PayloadRow, kPayloadRowCount> PayloadManifest = {{
    {"Test1", "velmora.ex_", StoredForm::kContainer},
    {"Test2", "Gallery.ex_", StoredForm::kContainer},
    {"Test3", "Sorter.ex_", StoredForm::kContainer},
    {"Test4", "IconTool.ex_", StoredForm::kContainer},
    {"Test5", "Toolbox.ex_", StoredForm::kContainer},
    {"Test6", "HelpView.ex_", StoredForm::kContainer},
    {"Test7", "imgcore64.dl_", StoredForm::kContainer},
    {"Test8", "imgpdf64.dl_", StoredForm::kContainer},
    {"Test9", "imgscan64.dl_", StoredForm::kContainer},
    {"Test10", "imglang64.dl_", StoredForm::kContainer},
    {"Test11", "velmora.cHel_", StoredForm::kContainer},
    {"Test12", "GalleryHelp.pdf", StoredForm::kPlain},
    {"Test13", "Readme.txt", StoredForm::kPlain},
    {"Test14", "Agreement.txt", StoredForm::kPlain},
    {"Test15", "regdata.dat", StoredForm::kPlain},
    {"Test16", "de.ocrdat_", StoredForm::kContainer},
    {"Test17", "layout.ocrdat_", StoredForm::kContainer},
    {"Test18", "en.ocrdat_", StoredForm::kContainer},
    {"Test19", "ScanLink.ex_", StoredForm::kContainer},
    {"Test20", "pdfengine64.dl_", StoredForm::kContainer},
    {"Test21", "twainlink32.dl_", StoredForm::kContainer},
    {"Test22", "render64.dl_", StoredForm::kContainer},
    {"Test23", "Setup.ex_", StoredForm::kContainer},
    {"Test24", "Setup.lst", StoredForm::kPlain},
}};

// The row that holds the second-stage installer, which the launcher decodes.
inline constexpr std::size_t kInstallerRow = 22;  // 0-based: "Test23"

// A name that ends in "_" marks a file in container form.
constexpr bool IsContainerName(std::string_view target) {
  return !target.empty() && target.back() == '_';
}

static_assert([] {
  for (const PayloadRow& row : PayloadManifest)
    if ((row.Form == StoredForm::kContainer) != IsContainerName(row.TargetName)) return false;
  return true;
}());
static_assert(PayloadManifest[kInstallerRow].TargetName == kCompressedInstallerName);

// The row's resource name as a built launcher stores it: the resource
// compiler keeps names upper-case ("TEST7"), and FindResourceA compares them so.
inline std::string StoredResourceName(const PayloadRow& row) {
  std::string name(row.ResourceName);
  for (char& c : name)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return name;
}

// "row 7 (imgcore64.dl_, TEST7)": how the tools name a row (0-based index) in
// their messages.
inline std::string RowLabel(std::size_t row) {
  return "row " + std::to_string(row + 1) + " (" + std::string(PayloadManifest[row].TargetName) + ", " +
         StoredResourceName(PayloadManifest[row]) + ")";
}
