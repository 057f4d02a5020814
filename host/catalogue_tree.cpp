/*
 * Builds the folder and document tree from the library's record sets and finds nodes in it by id.
 * All folders are read before any is linked, then the documents are hung under them, and at the
 * end rows are numbered and the lookup lists sorted. Ownership runs downwards from the roots and
 * the bin through children; parent pointers and lookup lists merely point at nodes. Those pointers
 * survive the moves, since moving a unique_ptr leaves its node at the same address.
 */
#include "host/catalogue_tree.h"

#include <algorithm>
#include <unordered_map>

#include "library/application.h"

namespace qel::host {

namespace {

// Goes down recursively, so it has to run after the last child is attached; CatalogueModel takes
// its row numbers from here.
void numberRows(std::vector<std::unique_ptr<CatalogueNode>>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->row = static_cast<int>(i);
        numberRows(nodes[i]->children);
    }
}

}  // namespace

// "Ann" and "Lee" give "Ann Lee", while a lone part comes back without a space. Two empty parts
// give an empty text, which in checkOut means that nobody has the document.
std::string fullName(std::string_view first, std::string_view last) {
    if (first.empty()) return std::string(last);
    if (last.empty()) return std::string(first);
    std::string name;
    name.reserve(first.size() + 1 + last.size());
    return name.append(first).append(" ").append(last);
}

CatalogueTree CatalogueTree::read(Application& app) { return read(app, true); }
CatalogueTree CatalogueTree::readFolders(Application& app) { return read(app, false); }

CatalogueTree CatalogueTree::read(Application& app, bool documents) {
    CatalogueTree tree;
    tree.whole_ = documents;
    std::unordered_map<int32_t, CatalogueNode*> folderById;
    // Categories come parents first, so every parent is known before its children; one whose
    // parent is missing is shown at the top rather than lost.
    std::vector<std::pair<std::unique_ptr<CatalogueNode>, int32_t>> folders;
    {
        RecordSetPtr rs = app.GetCategories(-1, 0, 0);
        const int32_t fId = rs->FieldIndex("IdCateg"), fName = rs->FieldIndex("Name"),
                      fParent = rs->FieldIndex("IdParent");
        for (; !rs->Eof(); rs->MoveNext()) {
            auto node = std::make_unique<CatalogueNode>();
            node->kind = CatalogueNode::Kind::Folder;
            node->id = rs->longAt(fId);
            node->name = rs->textAt(fName);
            folderById[node->id] = node.get();
            // A null parent is read as 0, which sends the folder to the top unless some folder has
            // the id 0.
            folders.emplace_back(std::move(node), rs->isNull(fParent) ? 0 : rs->longAt(fParent));
        }
        rs->Close();
    }
    for (auto& [node, idParent] : folders) {
        // Has to come before the branches below, which move the node out and leave this pointer
        // null.
        tree.folders_.emplace_back(node->id, node.get());
        auto parent = folderById.find(idParent);
        // A folder that names itself as its parent counts as having none; placed among its own
        // children it would own itself and hang under no root.
        if (parent != folderById.end() && parent->second != node.get()) {
            node->parent = parent->second;
            parent->second->children.push_back(std::move(node));
        } else if (node->id == kRecycleBin) {
            tree.bin_ = std::move(node);
        } else {
            tree.roots_.push_back(std::move(node));
        }
    }
    if (documents) {
        RecordSetPtr rs = app.GetDocuments(-1);
        const int32_t fId = rs->FieldIndex("IdReport"), fName = rs->FieldIndex("Name"),
                      fCateg = rs->FieldIndex("IdCateg"), fType = rs->FieldIndex("DocumentType"),
                      fFirst = rs->FieldIndex("UserFName"), fLast = rs->FieldIndex("UserLName");
        tree.documents_.reserve(static_cast<size_t>(rs->RecordCount()));
        // The typed values, read without a Variant each: a Null text reads as "".
        CatalogueNode* folder = nullptr;
        for (; !rs->Eof(); rs->MoveNext()) {
            const int32_t idCateg = rs->longAt(fCateg);
            // Remembers the last folder, so documents that follow each other in one category share
            // a lookup: categories 5, 5, 7 need two. A document whose category is unknown is
            // skipped.
            if (!folder || folder->id != idCateg) {
                auto found = folderById.find(idCateg);
                folder = found == folderById.end() ? nullptr : found->second;
                if (!folder) continue;
            }
            auto node = std::make_unique<CatalogueNode>();
            node->kind = rs->longAt(fType) == 1 ? CatalogueNode::Kind::StoredDocument
                                                : CatalogueNode::Kind::Report;
            node->id = rs->longAt(fId);
            node->name = rs->textAt(fName);
            node->checkOut = fullName(rs->textAt(fFirst), rs->textAt(fLast));
            node->parent = folder;
            tree.documents_.emplace_back(node->id, node.get());
            // Subfolders were attached earlier, so documents come after them among the children.
            folder->children.push_back(std::move(node));
        }
        rs->Close();
    }
    numberRows(tree.roots_);
    if (tree.bin_) {
        // The bin is lent to a list of one, so that numberRows gives it row 0 and numbers what
        // lies in it.
        std::vector<std::unique_ptr<CatalogueNode>> one;
        one.push_back(std::move(tree.bin_));
        numberRows(one);
        tree.bin_ = std::move(one.front());
    }
    // lookup searches by halves and needs both lists in order of id.
    std::sort(tree.folders_.begin(), tree.folders_.end());
    std::sort(tree.documents_.begin(), tree.documents_.end());
    return tree;
}

namespace {
const CatalogueNode* lookup(const std::vector<std::pair<int32_t, const CatalogueNode*>>& nodes,
                            int32_t id) {
    // Finds the first id that is not smaller, which may be another one: with ids 2, 5 and 9, a
    // search for 6 stops at 9 and returns null.
    auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                               [](const auto& n, int32_t v) { return n.first < v; });
    return it != nodes.end() && it->first == id ? it->second : nullptr;
}
}  // namespace

const CatalogueNode* CatalogueTree::findFolder(int32_t id) const { return lookup(folders_, id); }
const CatalogueNode* CatalogueTree::findDocument(int32_t id) const {
    return lookup(documents_, id);
}

// Climbs from the node to the top, and a null node gives false. The kind is tested because a
// document may bear the same number as the bin's folder.
bool CatalogueTree::inRecycleBin(const CatalogueNode* node) {
    for (; node; node = node->parent)
        if (node->isFolder() && node->id == kRecycleBin && !node->parent) return true;
    return false;
}

}  // namespace qel::host
