#pragma once

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "catalogue/VelloraFuseModel.h"
#include "foundation/Export.h"
#include "foundation/Result.h"

namespace vellora::fuse {

// The domain of the store's own errors (a row that vanished, a transaction
// opened inside another one on the same thread).
VELLORA_FUSE_EXPORT const std::string& dataStackErrorDomain();

enum class DataStackError : long {
    objectNotFound = 1,     // update or delete of a row the store no longer holds
    nestedTransaction = 2,  // perform() called from inside a transaction of the same stack
    failed = 3,             // the block threw something that is not an Error
    waitWouldDeadlock = 4,  // a wait for the portal inside a transaction or on the main queue
};

VELLORA_FUSE_EXPORT Error makeDataStackError(DataStackError code, std::string description);

// An index key made of several values. Absent values have a key of their
// own, so (path, absent) never meets (path, "").
class IndexKey {
public:
    IndexKey() = default;
    IndexKey& add(const std::optional<std::string>& value);
    IndexKey& add(const std::string& value) { return add(std::optional<std::string>(value)); }
    IndexKey& add(const char* value) { return add(std::optional<std::string>(value)); }
    IndexKey& add(const std::optional<std::int64_t>& value);
    IndexKey& add(std::int64_t value) { return add(std::optional<std::int64_t>(value)); }
    IndexKey& add(const std::optional<ObjectId>& value, int /*objectTag*/);

    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// Each entity's name and the indexes its table keeps. An index maps a key
// made from a row to the rows with that key; indexed look-ups never scan.
template <typename Row>
struct EntityTraits;

template <>
struct EntityTraits<BackendUser> {
    static constexpr const char* name = "BackendUser";
    enum Index { indexCount };
    static IndexKey key(int, const BackendUser&) { return {}; }
};

template <>
struct EntityTraits<BackendActor> {
    static constexpr const char* name = "BackendActor";
    enum Index { indexCount };
    static IndexKey key(int, const BackendActor&) { return {}; }
};

template <>
struct EntityTraits<BackendClient> {
    static constexpr const char* name = "BackendClient";
    enum Index { byId, indexCount };
    static IndexKey key(int, const BackendClient& row) { return IndexKey().add(row.id_); }
};

template <>
struct EntityTraits<BackendDir> {
    static constexpr const char* name = "BackendDir";
    enum Index { byId, byParentId, indexCount };
    static IndexKey key(int index, const BackendDir& row) {
        return index == byId ? IndexKey().add(row.id_) : IndexKey().add(row.parentId);
    }
};

template <>
struct EntityTraits<BackendDocument> {
    static constexpr const char* name = "BackendDocument";
    enum Index { byId, byParentDirId, indexCount };
    static IndexKey key(int index, const BackendDocument& row) {
        return index == byId ? IndexKey().add(row.id_) : IndexKey().add(row.parentDirId);
    }
};

template <>
struct EntityTraits<Dir> {
    static constexpr const char* name = "Dir";
    enum Index { byPath, byPathAndName, byBackendEntity, byParent, indexCount };
    static IndexKey key(int index, const Dir& row) {
        switch (index) {
            case byPath:
                return IndexKey().add(row.path);
            case byPathAndName:
                return IndexKey().add(row.path).add(row.name);
            case byBackendEntity:
                return IndexKey().add(row.backendEntity).add(row.backendEntityId);
            default:
                return IndexKey().add(row.parent, 0);
        }
    }
};

template <>
struct EntityTraits<File> {
    static constexpr const char* name = "File";
    enum Index { byPath, byPathAndName, byBackendEntityId, byParentDir, indexCount };
    static IndexKey key(int index, const File& row) {
        switch (index) {
            case byPath:
                return IndexKey().add(row.path);
            case byPathAndName:
                return IndexKey().add(row.path).add(row.name);
            case byBackendEntityId:
                return IndexKey().add(row.backendEntityId);
            default:
                return IndexKey().add(row.parentDir, 0);
        }
    }
};

// The rows of one entity, by object id (so in the order they were made),
// with the entity's indexes.
template <typename Row>
class Table {
public:
    using Traits = EntityTraits<Row>;
    static constexpr std::size_t indexCount = static_cast<std::size_t>(Traits::indexCount);

    Table() = default;
    // Not copied: byObjectId_ points into rows_.
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const Row* find(ObjectId id) const {
        const auto it = byObjectId_.find(id);
        return it == byObjectId_.end() ? nullptr : it->second;
    }
    // Stores a row. A row already held keeps its place in every index whose
    // key it keeps: only a changed key is taken out and put in again.
    void put(const Row& row) {
        const auto found = byObjectId_.find(row.objectId);
        if (found == byObjectId_.end()) {
            Row* stored = &rows_.emplace(row.objectId, row).first->second;
            byObjectId_.emplace(row.objectId, stored);
            for (std::size_t i = 0; i < indexCount; ++i) {
                indexes_[i][Traits::key(int(i), row).text()].emplace(row.objectId, stored);
            }
            keysWritten_ += indexCount;
            return;
        }
        Row& stored = *found->second;
        if (stored == row) return;
        for (std::size_t i = 0; i < indexCount; ++i) {
            const auto before = Traits::key(int(i), stored);
            const auto after = Traits::key(int(i), row);
            if (before.text() == after.text()) continue;
            unindex(i, before, row.objectId);
            indexes_[i][after.text()].emplace(row.objectId, &stored);
            ++keysWritten_;
        }
        stored = row;
    }
    void erase(ObjectId id) {
        const auto it = rows_.find(id);
        if (it == rows_.end()) return;
        for (std::size_t i = 0; i < indexCount; ++i) unindex(i, Traits::key(int(i), it->second), id);
        byObjectId_.erase(id);
        rows_.erase(it);
    }
    const std::map<ObjectId, Row>& rows() const { return rows_; }
    // Index entries written so far (a row filed under a key).
    std::uint64_t keysWritten() const { return keysWritten_; }
    // The rows whose key in `index` is `key`, by object id (so in the order
    // made).
    const std::map<ObjectId, Row*>* lookUp(int index, const IndexKey& key) const {
        const auto& map = indexes_[static_cast<std::size_t>(index)];
        const auto it = map.find(key.text());
        return it == map.end() ? nullptr : &it->second;
    }

private:
    void unindex(std::size_t index, const IndexKey& key, ObjectId id) {
        auto& map = indexes_[index];
        const auto entry = map.find(key.text());
        if (entry == map.end()) return;
        entry->second.erase(id);
        if (entry->second.empty()) map.erase(entry);
    }

    std::map<ObjectId, Row> rows_;
    // The same rows by object id, for look-ups that need no order (a map's
    // nodes stay where they are while the map changes).
    std::unordered_map<ObjectId, Row*> byObjectId_;
    std::uint64_t keysWritten_ = 0;
    // Each key's rows, held by their place in rows_ (a map's nodes stay
    // where they are), so that reading an index's rows needs no look-up by
    // id for each.
    std::array<std::unordered_map<std::string, std::map<ObjectId, Row*>>, indexCount> indexes_;
};

// What one committed transaction changed: the object ids per entity name.
struct ChangeSet {
    std::map<std::string, std::set<ObjectId>> inserted;
    std::map<std::string, std::set<ObjectId>> updated;
    std::map<std::string, std::set<ObjectId>> deleted;

    bool empty() const { return inserted.empty() && updated.empty() && deleted.empty(); }
};

class DataStack;

namespace detail {
// What perform() answers for a block's return type.
template <typename T>
struct ResultValue {
    using type = T;
};
template <typename T>
struct ResultValue<Result<T>> {
    using type = T;
};
template <>
struct ResultValue<void> {
    using type = Unit;
};
}  // namespace detail

// The work of one synchronous transaction. Every change is noted so that a
// failed block leaves the store exactly as it was.
class VELLORA_FUSE_EXPORT Transaction {
    // Everything a stack holds.
    struct State {
        std::tuple<Table<BackendUser>, Table<BackendActor>, Table<BackendClient>, Table<BackendDir>,
                   Table<BackendDocument>, Table<Dir>, Table<File>>
            tables;
        ObjectId nextObjectId = 1;
        // Rows visited by scans (fetches with a condition and no index), so
        // tests can tell that a look-up used an index.
        std::uint64_t rowsScanned = 0;
    };

public:
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // A new row with a fresh object id, already in the store.
    template <typename Row>
    Row create() {
        Row row;
        row.objectId = nextObjectId();
        remember<Row>(row.objectId);
        table<Row>().put(row);
        return row;
    }

    // The store's current version of a row taken elsewhere; none when it
    // has been deleted since.
    template <typename Row>
    std::optional<Row> existing(ObjectId id) const {
        const Row* row = table<Row>().find(id);
        return row ? std::optional<Row>(*row) : std::nullopt;
    }
    template <typename Row>
    std::optional<Row> existing(const Row& row) const {
        return existing<Row>(row.objectId);
    }

    // Writes a changed copy back. Throws when the row is gone. A copy equal
    // to the stored row changes nothing and is not noted as a change.
    template <typename Row>
    void update(const Row& row) {
        const Row* current = table<Row>().find(row.objectId);
        if (!current) throw missingRow(EntityTraits<Row>::name, row.objectId);
        if (*current == row) return;
        if constexpr (std::is_same_v<Row, Dir>) {
            // A folder inside itself would make every walk of the tree endless.
            if (isBelow(row.parent, row.objectId)) throw folderInsideItself(row.objectId);
            const Dir before = *current;
            remember<Row>(row.objectId);
            table<Row>().put(row);
            if (before.pathForChildren() != row.pathForChildren()) repathBelow(row);
        } else {
            remember<Row>(row.objectId);
            table<Row>().put(row);
        }
    }

    // Deletes a row. A folder entry takes its child folders and files with
    // it; a session row and its actor forget each other.
    template <typename Row>
    void remove(ObjectId id) {
        if (!table<Row>().find(id)) return;
        if constexpr (std::is_same_v<Row, Dir>) {
            for (const auto& child : fetch<Dir>(EntityTraits<Dir>::byParent, IndexKey().add(id, 0))) {
                remove<Dir>(child.objectId);
            }
            for (const auto& file : fetch<File>(EntityTraits<File>::byParentDir, IndexKey().add(id, 0))) {
                remove<File>(file.objectId);
            }
        } else if constexpr (std::is_same_v<Row, BackendUser>) {
            for (auto actor : fetchAll<BackendActor>([id](const BackendActor& a) { return a.user == id; })) {
                actor.user.reset();
                update(actor);
            }
        } else if constexpr (std::is_same_v<Row, BackendActor>) {
            for (auto user : fetchAll<BackendUser>([id](const BackendUser& u) { return u.actor == id; })) {
                user.actor.reset();
                update(user);
            }
        }
        remember<Row>(id);
        table<Row>().erase(id);
    }
    template <typename Row>
    void remove(const Row& row) {
        remove<Row>(row.objectId);
    }

    // The store's current row, read in place without a copy; none when it
    // is gone. The pointer holds only until the transaction's next change.
    template <typename Row>
    const Row* peek(ObjectId id) const {
        return table<Row>().find(id);
    }
    // The first row whose key in `index` is `key`, read in place as peek().
    template <typename Row>
    const Row* peekOne(int index, const IndexKey& key) const {
        const auto& t = table<Row>();
        const auto* rows = t.lookUp(index, key);
        return rows && !rows->empty() ? rows->begin()->second : nullptr;
    }
    // Calls `visit(const Row&)` on each row whose key in `index` is `key`,
    // in the order made, without copying them. `visit` must not change the
    // store.
    template <typename Row, typename Visit>
    void forEach(int index, const IndexKey& key, Visit&& visit) const {
        const auto& t = table<Row>();
        if (const auto* rows = t.lookUp(index, key)) {
            for (const auto& [id, row] : *rows) visit(*row);
        }
    }

    // Indexed look-ups: the rows whose key in `index` equals `key`.
    template <typename Row>
    std::vector<Row> fetch(int index, const IndexKey& key) const {
        std::vector<Row> out;
        const auto& t = table<Row>();
        if (const auto* rows = t.lookUp(index, key)) {
            out.reserve(rows->size());
            for (const auto& [id, row] : *rows) out.push_back(*row);
        }
        return out;
    }
    template <typename Row>
    std::optional<Row> fetchOne(int index, const IndexKey& key) const {
        const auto& t = table<Row>();
        const auto* rows = t.lookUp(index, key);
        if (!rows || rows->empty()) return std::nullopt;
        return *rows->begin()->second;
    }
    template <typename Row>
    std::size_t fetchCount(int index, const IndexKey& key) const {
        const auto* rows = table<Row>().lookUp(index, key);
        return rows ? rows->size() : 0;
    }

    // Scans: every row (that matches), in the order made.
    template <typename Row>
    std::vector<Row> fetchAll(const std::function<bool(const Row&)>& where = {}) const {
        std::vector<Row> out;
        for (const auto& [id, row] : table<Row>().rows()) {
            ++state_.rowsScanned;
            if (!where || where(row)) out.push_back(row);
        }
        return out;
    }
    template <typename Row>
    std::optional<Row> fetchOne(const std::function<bool(const Row&)>& where = {}) const {
        for (const auto& [id, row] : table<Row>().rows()) {
            ++state_.rowsScanned;
            if (!where || where(row)) return row;
        }
        return std::nullopt;
    }
    template <typename Row>
    std::size_t fetchCount(const std::function<bool(const Row&)>& where = {}) const {
        if (!where) return table<Row>().rows().size();
        std::size_t count = 0;
        for (const auto& [id, row] : table<Row>().rows()) {
            ++state_.rowsScanned;
            count += where(row) ? 1 : 0;
        }
        return count;
    }
    // Deletes every matching row; answers how many went.
    template <typename Row>
    std::size_t deleteAll(const std::function<bool(const Row&)>& where = {}) {
        const auto rows = fetchAll<Row>(where);
        for (const auto& row : rows) remove<Row>(row.objectId);
        return rows.size();
    }

    // Imports portal records by their unique key (id_): a record updates the
    // row with its id or makes one. Rows whose ids the list lacks stay. When
    // a list names one id twice, the later record wins and the row is
    // answered once, at its first place.
    //
    // `filedUnder` names an index and a key under which most of the
    // records' rows are filed already, when the caller knows one (a
    // folder's documents, under that folder): those rows are found there in
    // one look-up, and only the others by their ids, one look-up each.
    template <typename Row, typename Record>
    std::vector<Row> importUniqueObjects(const std::vector<Record>& records,
                                         const std::optional<std::pair<int, IndexKey>>& filedUnder = std::nullopt) {
        std::vector<Row> out;
        std::unordered_map<ObjectId, std::size_t> positions;
        out.reserve(records.size());
        positions.reserve(records.size());
        // Ids are unique among the rows (a row is made only for an id no
        // row has), so a row found under the key is the one its id finds.
        // The rows stay where they are while they are updated.
        std::unordered_map<std::int64_t, const Row*> filed;
        if (filedUnder) {
            forEach<Row>(filedUnder->first, filedUnder->second, [&](const Row& row) {
                if (row.id_) filed.emplace(*row.id_, &row);
            });
        }
        for (const auto& record : records) {
            const std::int64_t key = Row::uniqueID(record);
            std::optional<Row> row;
            if (const auto found = filed.find(key); found != filed.end()) {
                row = *found->second;
            } else {
                row = fetchOne<Row>(EntityTraits<Row>::byId, IndexKey().add(key));
            }
            if (!row) {
                row = create<Row>();
                row->id_ = key;
            }
            row->update(record);
            update(*row);
            if (const auto it = positions.find(row->objectId); it != positions.end()) {
                out[it->second] = std::move(*row);
            } else {
                positions.emplace(row->objectId, out.size());
                out.push_back(std::move(*row));
            }
        }
        return out;
    }

    // Imports one record that has no key: a new row filled by didInsert.
    template <typename Row, typename Record>
    Row importObject(const Record& record) {
        Row row = create<Row>();
        row.didInsert(record);
        update(row);
        return row;
    }

private:
    friend class DataStack;
    template <typename Row>
    using Undo = std::unordered_map<ObjectId, std::optional<Row>>;
    using UndoLog = std::tuple<Undo<BackendUser>, Undo<BackendActor>, Undo<BackendClient>, Undo<BackendDir>,
                               Undo<BackendDocument>, Undo<Dir>, Undo<File>>;

    explicit Transaction(State& state) : state_(state) {}

    template <typename Row>
    Table<Row>& table() {
        return std::get<Table<Row>>(state_.tables);
    }
    template <typename Row>
    const Table<Row>& table() const {
        return const_cast<Transaction*>(this)->table<Row>();
    }

    // Notes a row's state before this transaction first touches it.
    template <typename Row>
    void remember(ObjectId id) {
        auto& undo = std::get<Undo<Row>>(undo_);
        if (undo.contains(id)) return;
        const Row* row = table<Row>().find(id);
        undo.emplace(id, row ? std::optional<Row>(*row) : std::nullopt);
    }

    // Gives the folders and files below a folder whose own full path changed
    // the paths that go with it.
    void repathBelow(const Dir& dir);
    ObjectId nextObjectId();
    static Error missingRow(const char* entity, ObjectId id);
    static Error folderInsideItself(ObjectId id);
    // Whether `folder` is the folder `ancestor` or lies below it.
    bool isBelow(std::optional<ObjectId> folder, ObjectId ancestor) const;
    void rollback();
    ChangeSet changes() const;

    State& state_;
    UndoLog undo_;
};

// The catalogue's store: in memory, one per mount. Every read and change runs
// in a synchronous transaction under the stack's one lock; a block that
// fails (throws, or returns a failed Result) commits nothing. Observers hear
// of each committed change after the lock is released, before perform
// returns.
//
// Never wait for a portal completion inside a transaction: completions run
// transactions of their own on the drive's main queue.
class VELLORA_FUSE_EXPORT DataStack {
public:
    DataStack();
    ~DataStack();
    DataStack(const DataStack&) = delete;
    DataStack& operator=(const DataStack&) = delete;

    // The process's default stack, which every controller takes on first
    // use. The drive installs a new one at every mount; until then (and in
    // tests) a fresh empty stack is made on first read.
    static std::shared_ptr<DataStack> defaultStack();
    static void setDefaultStack(std::shared_ptr<DataStack> stack);

    // True while the calling thread is inside a transaction of any stack.
    static bool isInTransactionOnCurrentThread();

    // Rows visited by scans so far (see Transaction::fetchAll).
    std::uint64_t rowsScanned();
    // Index entries written so far in every table, so tests can tell that
    // writing back an unchanged row, or one whose keys stay, re-keys nothing.
    std::uint64_t indexKeysWritten();

    using Observer = std::function<void(const ChangeSet&)>;
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t token);

    // Runs `block(Transaction&)` as one transaction. A block may return a
    // value, nothing, or a Result; perform answers a Result of that value.
    // A thrown Error (or a failed Result) rolls the transaction back and is
    // the answer, unchanged.
    template <typename Block>
    auto perform(Block&& block) {
        using Returned = std::invoke_result_t<Block&, Transaction&>;
        using Value = typename detail::ResultValue<Returned>::type;
        std::optional<Result<Value>> outcome;
        run(
            [&](Transaction& transaction) -> std::optional<Error> {
                if constexpr (std::is_void_v<Returned>) {
                    block(transaction);
                    outcome.emplace(Unit{});
                } else {
                    // A value, or a Result whose failure rolls back.
                    outcome.emplace(block(transaction));
                }
                return outcome->getError();
            },
            [&](Error error) { outcome.emplace(std::move(error)); });
        return std::move(*outcome);
    }

private:
    // Runs a block under the lock; on a failure (returned or thrown) rolls
    // back and hands the error to `failed`.
    void run(const std::function<std::optional<Error>(Transaction&)>& block, const std::function<void(Error)>& failed);

    std::unique_ptr<Transaction::State> state_;
    std::mutex mutex_;
    std::mutex observersMutex_;
    std::map<std::uint64_t, Observer> observers_;
    std::uint64_t nextObserver_ = 1;
};

// Changes the row whose portal id is `id` in one transaction and answers it;
// without such a row, `coreDataItemNotFound`.
template <typename Row>
Result<Row> editRow(DataStack& stack, std::int64_t id, const std::function<void(Row&)>& change) {
    return stack.perform([&](Transaction& t) -> Result<Row> {
        auto row = t.fetchOne<Row>(EntityTraits<Row>::byId, IndexKey().add(id));
        if (!row) return Error(FuseError::coreDataItemNotFound);
        change(*row);
        t.update(*row);
        return *row;
    });
}

}  // namespace vellora::fuse
