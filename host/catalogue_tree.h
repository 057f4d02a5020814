#pragma once
// The catalogue as the host's tree shows it: folders with their subfolders first (by name),
// then their documents (by name). The recycle bin (category 2) and what lies in it are kept
// apart from the rest, since the host shows them in a list of their own.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qel {
class Application;
}

namespace qel::host {

struct CatalogueNode {
    enum class Kind { Folder, Report, StoredDocument };
    Kind kind = Kind::Folder;
    int32_t id = 0;
    std::string name;
    // "First Last" of the user who has the document checked out; empty when nobody has.
    std::string checkOut;
    CatalogueNode* parent = nullptr;
    std::vector<std::unique_ptr<CatalogueNode>> children;
    // Position among the parent's children (or among the roots), from 0.
    int row = 0;

    bool isFolder() const { return kind == Kind::Folder; }
    // The folder holding this node; the folder itself for a folder.
    const CatalogueNode* folder() const { return isFolder() ? this : parent; }
};

// "First Last", either part may be missing.
std::string fullName(std::string_view first, std::string_view last);

class CatalogueTree {
  public:
    // Reads every folder and document of the catalogue. Library errors pass to the caller.
    static CatalogueTree read(Application& app);
    // Reads the folders alone: a first look at a large catalogue while its documents are read.
    static CatalogueTree readFolders(Application& app);
    // False for a tree of the folders alone.
    bool whole() const { return whole_; }

    // The top-level folders without the recycle bin, in the library's order.
    const std::vector<std::unique_ptr<CatalogueNode>>& roots() const { return roots_; }
    // The recycle bin with its content, or null when the catalogue has none.
    const CatalogueNode* recycleBin() const { return bin_.get(); }

    // The node of a folder or a document; null when it is not in the tree.
    const CatalogueNode* findFolder(int32_t id) const;
    const CatalogueNode* findDocument(int32_t id) const;
    // True when the node is the recycle bin or lies in it.
    static bool inRecycleBin(const CatalogueNode* node);

  private:
    static CatalogueTree read(Application& app, bool documents);
    bool whole_ = true;
    std::vector<std::unique_ptr<CatalogueNode>> roots_;
    std::unique_ptr<CatalogueNode> bin_;
    // By id, for lookups; the id beside the node, so that sorting reads no node.
    std::vector<std::pair<int32_t, const CatalogueNode*>> folders_, documents_;
};

}  // namespace qel::host
