#pragma once

// Moving a portal item (a document or a folder) to another folder under
// another name takes two requests: a move, then a rename. When the portal
// refuses the name after the move went through, the item is moved back, so
// that a refused change leaves it where it was. The documents and the
// folders controllers share this order through moveThenRename().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "catalogue/DataStack.h"
#include "foundation/DriveLog.h"
#include "foundation/FuseError.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// The steps of one kind of item, each bound to its controller (held
// weakly).
template <typename Row>
struct MoveSteps {
    using Done = std::function<void(std::optional<Error>)>;
    using RowCompletion = std::function<void(Result<Row>)>;

    // "document 12", "folder 34": how the log names the item.
    std::string item;
    // Asks the portal to put the item into `folder`; false, asking nothing,
    // when the controller is gone.
    std::function<bool(std::int64_t folder, Done done)> moveInto;
    // Notes in the store that the item is in `folder` and answers its row.
    std::function<Result<Row>(std::int64_t folder)> recordFolder;
    // Renames the item where it is now, on the portal and in the store.
    std::function<void(RowCompletion completion)> rename;
};

// The steps of an item of `controller`'s (held weakly: once it is gone,
// nothing more is asked and its row is not found): `move` asks the portal
// to put the item into a folder, `setFolder` notes the folder in the item's
// row, `rename` renames the item where it is.
template <typename Row, typename Controller>
std::shared_ptr<const MoveSteps<Row>> moveStepsOf(
    std::weak_ptr<Controller> controller, std::string item, std::int64_t id,
    std::function<void(Controller&, std::int64_t folder, typename MoveSteps<Row>::Done)> move,
    std::function<void(Row&, std::int64_t folder)> setFolder,
    std::function<void(Controller&, typename MoveSteps<Row>::RowCompletion)> rename) {
    auto steps = std::make_shared<MoveSteps<Row>>();
    steps->item = std::move(item);
    steps->moveInto = [controller, move](std::int64_t folder, typename MoveSteps<Row>::Done done) {
        const auto self = controller.lock();
        if (!self) return false;
        move(*self, folder, std::move(done));
        return true;
    };
    steps->recordFolder = [controller, id, setFolder](std::int64_t folder) -> Result<Row> {
        const auto self = controller.lock();
        if (!self) return Error(FuseError::coreDataItemNotFound);
        return editRow<Row>(*self->dataStack(), id, [&](Row& row) { setFolder(row, folder); });
    };
    steps->rename = [controller, rename](typename MoveSteps<Row>::RowCompletion completion) {
        const auto self = controller.lock();
        if (!self) return completion(Error(FuseError::coreDataItemNotFound));
        rename(*self, std::move(completion));
    };
    return steps;
}

// Moves the item from folder `from` into folder `to`, then renames it when
// `rename` is set; completes with the item's row, or with the portal's
// refusal once the item is back in `from`.
template <typename Row>
void moveThenRename(std::shared_ptr<const MoveSteps<Row>> steps, std::int64_t from, std::int64_t to, bool rename,
                    typename MoveSteps<Row>::RowCompletion completion) {
    steps->moveInto(to, [steps, from, to, rename, completion = std::move(completion)](std::optional<Error> error) {
        if (error) return completion(std::move(*error));
        auto row = steps->recordFolder(to);
        if (!row || !rename) return completion(std::move(row));
        steps->rename([steps, from, completion](Result<Row> renamed) {
            if (renamed) return completion(std::move(renamed));
            const Error refusal = renamed.error();
            const bool asked = steps->moveInto(from, [steps, from, refusal, completion](std::optional<Error> error) {
                if (error) {
                    VL_LOG_ERROR("the " + steps->item + " could not be moved back to folder " + std::to_string(from) +
                                 ": " + error->description());
                } else {
                    (void)steps->recordFolder(from);
                }
                completion(refusal);
            });
            if (!asked) completion(refusal);
        });
    });
}

}  // namespace vellora::fuse
