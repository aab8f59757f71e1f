#pragma once

// The drive's file-system delegate over a fresh catalogue, its controllers
// talking to the fake portal (CatalogueFixture), with helpers that read the
// portal's documents back.

#include <map>
#include <string>

#include "CatalogueFixture.h"
#include "filesystem/FilesController.h"
#include "filesystem/FuseDelegate.h"

namespace vellora::fuse::testing {

class FileSystemFixture : public CatalogueFixture {
public:
    void SetUp() override {
        CatalogueFixture::SetUp();
        if (HasFatalFailure()) return;
        makeDelegate();
        if (HasFatalFailure()) return;
        delegate_->callerIsPreview = [this] { return previewCaller_; };
    }

    void TearDown() override {
        delegate_.reset();
        files_.reset();
        CatalogueFixture::TearDown();
    }

    // A files controller and delegate over the current catalogue.
    void makeDelegate() {
        files_ = std::make_shared<FilesController>();
        files_->setDataStack(stack_);
        files_->setDocumentsController(documents_);
        auto made = FuseDelegate::make(directories_, files_);
        ASSERT_TRUE(made);
        delegate_ = made.value();
    }

    // Points the drive at another server (a hostile one, a relay): a new REST
    // client made with `configuration`, and over it a new catalogue, files
    // controller and delegate, as a new mount has.
    void connectDrive(const ApiClientConfiguration& configuration) {
        client_ = ApiClient::create(configuration);
        client_->authenticationController().setDataStack(store_);
        delegate_.reset();
        files_.reset();
        makeCatalogue();
        makeDelegate();
    }

    // The documents of a portal folder: name -> content.
    std::multimap<std::string, std::string> documentsIn(std::int64_t folderId) {
        return portal_->withState([&](portal::PortalState& state) {
            std::multimap<std::string, std::string> out;
            auto& f = firm(state);
            for (const auto& [id, document] : f.documents) {
                if (document["doc_dir_id"] == folderId) {
                    out.emplace(document["name"].get<std::string>(), f.documentContents[id]);
                }
            }
            return out;
        });
    }

    // The portal's folder of a client with that name and parent; -1 when none.
    std::int64_t folderNamed(std::int64_t clientId, const std::string& name) {
        return portal_->withState([&](portal::PortalState& state) -> std::int64_t {
            for (const auto& [id, folder] : firm(state).directories) {
                if (folder["client_id"] == clientId && folder["name"] == name) return id;
            }
            return -1;
        });
    }

    std::shared_ptr<FilesController> files_;
    std::shared_ptr<FuseDelegate> delegate_;
    bool previewCaller_ = false;
};

}  // namespace vellora::fuse::testing
