// The manifest a launcher carries: the kit's default, asking for the execution level the
// build chose, or the application's own file as it is.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "packer/pe_image.h"

namespace onefile {

// The largest manifest --manifest takes; the kit's is about 1.5 KiB.
inline constexpr std::size_t kManifestLimit = 64 * 1024;

// The namespace every manifest's root element, assembly, belongs to.
inline constexpr std::string_view kManifestNamespace = "urn:schemas-microsoft-com:asm.v1";

// The kit's manifest (kit_manifest, read from origin) as the launcher carries it: as it
// is, or with uac_admin asking for the execution level "requireAdministrator". ToolError
// naming origin when uac_admin finds no level="asInvoker" to change.
std::string LauncherManifest(std::string kit_manifest, bool uac_admin, const std::string& origin);

// Why bytes are no manifest a launcher may carry: not UTF-8 or UTF-16 (with its byte
// order mark) text, not well-formed XML (with the line it shows at), a DOCTYPE, a root
// element other than assembly in kManifestNamespace, or more than kManifestLimit bytes.
// Nothing when they are one.
std::optional<std::string> ManifestProblem(std::string_view bytes);

// The --manifest file at path, read and checked; InputError naming path when it cannot
// be read or ManifestProblem finds one.
std::string ReadOwnManifest(const std::string& path);

// The manifest resource (RT_MANIFEST, the first id and language) of a PE image; nothing
// when the image has none or its resource directory does not lead to bytes inside it.
std::optional<std::string_view> ManifestOfImage(const PeImage& image);

// The first resource of resource_type (its first id and language) of a PE image;
// nothing when the image has none or its resource directory does not lead to bytes
// inside it.
std::optional<std::string_view> ResourceOfImage(const PeImage& image, std::uint32_t resource_type);

// The manifest's assemblyIdentity as "name N, version V, type T" (the attributes it
// has, in that order, then processorArchitecture); empty when it has none.
std::string ManifestIdentityOf(std::string_view manifest);

// The level of the manifest's requestedExecutionLevel ("asInvoker",
// "requireAdministrator", "highestAvailable"); empty when it names none.
std::string ExecutionLevelOf(std::string_view manifest);

}  // namespace onefile
