#pragma once

// The catalogue's controllers over a fresh data stack, talking to the fake
// portal through a real REST client (DrivePortalFixture), with helpers that
// shape the portal's folder tree and read back what it received.

#include <atomic>
#include <string>
#include <vector>

#include "DrivePortalFixture.h"
#include "catalogue/ClientsController.h"
#include "catalogue/DataStack.h"
#include "catalogue/DirectoriesController.h"
#include "catalogue/DirectorySubtreeController.h"
#include "catalogue/DocumentsController.h"
#include "rest/ApiClientsProvider.h"
#include "rest/ApiDirectorySubtreeProvider.h"
#include "rest/ApiDocumentsProvider.h"

namespace vellora::fuse::testing {

class CatalogueFixture : public DrivePortalFixture {
public:
    void SetUp() override {
        DrivePortalFixture::SetUp();
        initialState_ = portal_->withState([](portal::PortalState& state) { return state; });
        makeCatalogue();
    }

    // The controllers hold the REST client: they go first, so that its
    // connections close before the portal stops.
    void TearDown() override {
        directories_.reset();
        clients_.reset();
        subtree_.reset();
        documents_.reset();
        DrivePortalFixture::TearDown();
    }

    portal::FakePortal& portal() { return *portal_; }

    // A new, empty catalogue with new controllers (as a new mount has).
    void makeCatalogue() {
        stack_ = std::make_shared<DataStack>();
        clients_ = std::make_shared<ClientsController>();
        clients_->setDataStack(stack_);
        clients_->setClientsProvider(std::make_shared<ApiClientsProvider>(client_));
        clients_->setClock([this] { return clockTime(++clockTicks_); });
        subtree_ = std::make_shared<DirectorySubtreeController>();
        subtree_->setDataStack(stack_);
        subtree_->setDirectorySubtreeProvider(std::make_shared<ApiDirectorySubtreeProvider>(client_));
        documents_ = std::make_shared<DocumentsController>();
        documents_->setDataStack(stack_);
        documents_->setDirectorySubtreeProvider(std::make_shared<ApiDirectorySubtreeProvider>(client_));
        documents_->setDocumentsProvider(std::make_shared<ApiDocumentsProvider>(client_));
        auto made = DirectoriesController::make(stack_);
        ASSERT_TRUE(made);
        directories_ = made.value();
        directories_->setClientsController(clients_);
        directories_->setDirectorySubtreeController(subtree_);
    }

    // Puts the portal back as the fixture file made it.
    void resetPortal() {
        portal_->withState([this](portal::PortalState& state) { state = initialState_; });
        portal_->clearRequests();
        portal_->clearFaults();
    }

    // The n-th reading of the controllers' clock: 2030-01-01 plus n seconds.
    static BackendDate clockTime(int n) {
        return BackendDate(std::chrono::milliseconds(1'893'456'000'000LL + n * 1000LL));
    }

    portal::FirmState& firm(portal::PortalState& state) { return *state.firm("demo"); }

    // Replaces the firm's clients with `count` clients named "Client 001"...
    void setClients(int count) {
        portal_->withState([&](portal::PortalState& state) {
            auto& f = firm(state);
            f.clients.clear();
            for (int i = 1; i <= count; ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "Client %03d", i);
                f.clients[i] = {{"id", i},
                                {"account_name", name},
                                {"created_at", "2024-01-01T00:00:00.000Z"},
                                {"updated_at", "2024-01-01T00:00:00.000Z"}};
            }
        });
    }

    void addFolder(std::int64_t id, std::int64_t clientId, std::optional<std::int64_t> parentId,
                   const std::string& name, const nlohmann::json& kind = "source") {
        portal_->withState([&](portal::PortalState& state) {
            firm(state).directories[id] = {
                {"name", name},
                {"client_id", clientId},
                {"parent_id", parentId ? nlohmann::json(*parentId) : nlohmann::json(nullptr)},
                {"kind", kind},
                {"created_at", "2024-01-01T00:00:00.000Z"},
                {"updated_at", "2024-01-01T00:00:00.000Z"}};
        });
    }

    void editFolder(std::int64_t id, const std::function<void(nlohmann::json&)>& edit) {
        portal_->withState([&](portal::PortalState& state) { edit(firm(state).directories.at(id)); });
    }

    // "METHOD path" of every request since the last clearRequests().
    std::vector<std::string> sent() const {
        std::vector<std::string> out;
        for (const auto& request : portal_->requests()) out.push_back(request.method + " " + request.path);
        return out;
    }

    std::vector<std::string> list(const std::string& path) {
        auto names = directories_->prepareItems(path);
        EXPECT_TRUE(names) << path << ": " << (names ? "" : names.error().description());
        if (!names) return {};
        auto out = names.value();
        std::sort(out.begin(), out.end());
        return out;
    }

    std::optional<Dir> entryAt(const std::string& path) {
        return stack_->perform([&](Transaction& t) { return Dir::at(path, t); }).value();
    }

    portal::PortalState initialState_;
    std::atomic<int> clockTicks_{0};
    std::shared_ptr<DataStack> stack_;
    std::shared_ptr<ClientsController> clients_;
    std::shared_ptr<DirectorySubtreeController> subtree_;
    std::shared_ptr<DocumentsController> documents_;
    std::shared_ptr<DirectoriesController> directories_;
};

}  // namespace vellora::fuse::testing
