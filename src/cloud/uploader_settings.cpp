/*
 * Resolves an uploader's effective cloud access and collections folder, each from the explicit
 * setting when present and from a shared default otherwise.
 */
#include "cloud/uploader_settings.h"

#include "common/paths.h"

namespace brisel::cloud {

// An explicit `access` wins; otherwise a fresh snapshot is taken on every call, so two calls may
// differ.
CloudAccess accessOf(const UploaderSettings& settings) {
    if (settings.access) {
        return *settings.access;
    }
    return (settings.authorization != nullptr ? *settings.authorization : Authorization::shared()).snapshot();
}

// An absent override defers to `privateTempFolder`, whose error text passes through unchanged.
tl::expected<std::filesystem::path, std::string> collectionsFolderOf(const UploaderSettings& settings) {
    if (settings.collectionsFolder) {
        return *settings.collectionsFolder;
    }
    return common::privateTempFolder().map(
        [](const std::filesystem::path& folder) { return folder / kCollectionsFolderName; });
}

}  // namespace brisel::cloud
