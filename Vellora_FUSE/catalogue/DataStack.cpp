#include "catalogue/DataStack.h"

#include <algorithm>

namespace vellora::fuse {
namespace {

// The stacks whose lock the calling thread holds.
thread_local std::vector<const DataStack*> heldStacks;

struct DefaultStack {
    std::mutex mutex;
    std::shared_ptr<DataStack> stack;
};

DefaultStack& defaultStackState() {
    static auto* state = new DefaultStack();
    return *state;
}

template <typename Row>
void rollbackTable(Table<Row>& table, std::unordered_map<ObjectId, std::optional<Row>>& undo) {
    for (auto& [id, before] : undo) {
        table.erase(id);
        if (before) table.put(*before);
    }
    undo.clear();
}

template <typename Row>
void collectChanges(const Table<Row>& table, const std::unordered_map<ObjectId, std::optional<Row>>& undo,
                    ChangeSet& changes) {
    const std::string name = EntityTraits<Row>::name;
    for (const auto& [id, before] : undo) {
        const Row* now = table.find(id);
        if (!before && now) {
            changes.inserted[name].insert(id);
        } else if (before && !now) {
            changes.deleted[name].insert(id);
        } else if (before && now && !(*before == *now)) {
            changes.updated[name].insert(id);
        }
    }
}

}  // namespace

const std::string& dataStackErrorDomain() {
    static const std::string domain = "VelloraDataStackErrorDomain";
    return domain;
}

Error makeDataStackError(DataStackError code, std::string description) {
    return Error(dataStackErrorDomain(), static_cast<long>(code), std::move(description));
}

// Keys are the values' texts, each behind a tag byte and a length, so no two
// different lists of values give the same key.
IndexKey& IndexKey::add(const std::optional<std::string>& value) {
    if (!value) {
        text_ += 'n';
        return *this;
    }
    text_ += 's';
    text_ += std::to_string(value->size());
    text_ += ':';
    text_ += *value;
    return *this;
}

IndexKey& IndexKey::add(const std::optional<std::int64_t>& value) {
    if (!value) {
        text_ += 'n';
        return *this;
    }
    text_ += 'i';
    text_ += std::to_string(*value);
    text_ += ';';
    return *this;
}

IndexKey& IndexKey::add(const std::optional<ObjectId>& value, int) {
    if (!value) {
        text_ += 'n';
        return *this;
    }
    text_ += 'o';
    text_ += std::to_string(*value);
    text_ += ';';
    return *this;
}

ObjectId Transaction::nextObjectId() {
    return state_.nextObjectId++;
}

Error Transaction::missingRow(const char* entity, ObjectId id) {
    return makeDataStackError(DataStackError::objectNotFound,
                              std::string("The store holds no ") + entity + " row " + std::to_string(id));
}

Error Transaction::folderInsideItself(ObjectId id) {
    return makeDataStackError(DataStackError::failed,
                              "The folder entry " + std::to_string(id) + " cannot be placed inside itself");
}

bool Transaction::isBelow(std::optional<ObjectId> folder, ObjectId ancestor) const {
    const auto& dirs = table<Dir>();
    // Bounded by the number of folders, so a broken chain cannot loop.
    for (std::size_t steps = dirs.rows().size() + 1; folder && steps > 0; --steps) {
        if (*folder == ancestor) return true;
        const Dir* dir = dirs.find(*folder);
        folder = dir ? dir->parent : std::nullopt;
    }
    return false;
}

void Transaction::repathBelow(const Dir& dir) {
    const std::string childPath = dir.pathForChildren();
    for (auto child : fetch<Dir>(EntityTraits<Dir>::byParent, IndexKey().add(dir.objectId, 0))) {
        if (child.path == childPath) continue;
        child.path = childPath;
        update(child);
    }
    for (auto file : fetch<File>(EntityTraits<File>::byParentDir, IndexKey().add(dir.objectId, 0))) {
        if (file.path == childPath) continue;
        file.path = childPath;
        update(file);
    }
}

void Transaction::rollback() {
    std::apply(
        [&](auto&... undo) {
            (rollbackTable(table<typename std::decay_t<decltype(undo)>::mapped_type::value_type>(), undo), ...);
        },
        undo_);
}

ChangeSet Transaction::changes() const {
    ChangeSet out;
    std::apply(
        [&](const auto&... undo) {
            (collectChanges(table<typename std::decay_t<decltype(undo)>::mapped_type::value_type>(), undo, out), ...);
        },
        undo_);
    return out;
}

DataStack::DataStack() : state_(std::make_unique<Transaction::State>()) {}

DataStack::~DataStack() = default;

std::shared_ptr<DataStack> DataStack::defaultStack() {
    auto& state = defaultStackState();
    std::lock_guard lock(state.mutex);
    if (!state.stack) state.stack = std::make_shared<DataStack>();
    return state.stack;
}

void DataStack::setDefaultStack(std::shared_ptr<DataStack> stack) {
    auto& state = defaultStackState();
    std::lock_guard lock(state.mutex);
    state.stack = std::move(stack);
}

bool DataStack::isInTransactionOnCurrentThread() {
    return !heldStacks.empty();
}

std::uint64_t DataStack::rowsScanned() {
    std::lock_guard lock(mutex_);
    return state_->rowsScanned;
}

std::uint64_t DataStack::indexKeysWritten() {
    std::lock_guard lock(mutex_);
    return std::apply([](const auto&... tables) { return (tables.keysWritten() + ...); }, state_->tables);
}

std::uint64_t DataStack::addObserver(Observer observer) {
    std::lock_guard lock(observersMutex_);
    const auto token = nextObserver_++;
    observers_.emplace(token, std::move(observer));
    return token;
}

void DataStack::removeObserver(std::uint64_t token) {
    std::lock_guard lock(observersMutex_);
    observers_.erase(token);
}

void DataStack::run(const std::function<std::optional<Error>(Transaction&)>& block,
                    const std::function<void(Error)>& failed) {
    if (std::find(heldStacks.begin(), heldStacks.end(), this) != heldStacks.end()) {
        // The lock is not recursive: waiting for it here would never end.
        failed(makeDataStackError(DataStackError::nestedTransaction,
                                  "A transaction was started inside another transaction of the same store"));
        return;
    }
    ChangeSet changes;
    {
        std::lock_guard lock(mutex_);
        heldStacks.push_back(this);
        struct Release {
            ~Release() { heldStacks.pop_back(); }
        } release;
        Transaction transaction(*state_);
        std::optional<Error> thrown;
        bool rolledBack = false;
        try {
            rolledBack = block(transaction).has_value();
        } catch (const Error& error) {
            thrown = error;
        } catch (const std::exception& error) {
            thrown = makeDataStackError(DataStackError::failed, error.what());
        } catch (...) {
            thrown = makeDataStackError(DataStackError::failed, "The transaction failed");
        }
        if (thrown || rolledBack) {
            transaction.rollback();
            if (thrown) failed(std::move(*thrown));
            return;
        }
        changes = transaction.changes();
    }
    if (changes.empty()) return;
    std::vector<Observer> observers;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [token, observer] : observers_) observers.push_back(observer);
    }
    for (const auto& observer : observers) observer(changes);
}

}  // namespace vellora::fuse
