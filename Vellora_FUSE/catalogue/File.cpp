/*
 * Finds an entry by full path and decides, from its parent folder's row, whether it may be removed
 * or renamed.
 */
#include "catalogue/File.h"
#include "catalogue/DataStack.h"
#include "foundation/PathStrings.h"

namespace vellora::fuse {

std::optional<File> File::at(const std::optional<std::string>& path, Transaction& transaction) {
    if (!path) return std::nullopt;
    auto components = pathComponents(*path);
    if (components.empty()) return std::nullopt;
    const std::string name = components.back();
    // Splits off the name: components A and b.txt look up b.txt under A's path.
    components.pop_back();
    return transaction.fetchOne<File>(EntityTraits<File>::byPathAndName,
                                      IndexKey().add(pathFromComponents(components)).add(name));
}

bool File::canRemove(Transaction& transaction) const {
    if (!parentDir) return false;
    const auto folder = transaction.existing<Dir>(*parentDir);
    // A parent id whose row is gone counts as no parent, so the change is refused.
    if (!folder || !folder->remote()) return false;
    if (!remote()) return true;
    const auto type = folder->backendEntityType();
    return type == Dir::BackendEntity::destinationType || type == Dir::BackendEntity::subDir;
}

bool File::canRename(Transaction& transaction) const {
    return canRemove(transaction);
}

}  // namespace vellora::fuse
