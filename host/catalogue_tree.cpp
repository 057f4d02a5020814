#include "host/catalogue_tree.h"

#include <algorithm>
#include <unordered_map>

#include "library/application.h"

namespace qel::host {

namespace {

std::string textOf(const RecordSet& rs, int32_t field) {
    Variant v = rs.Fields(field);
    return v.isNull() ? std::string() : v.toString();
}

void numberRows(std::vector<std::unique_ptr<CatalogueNode>>& nodes) {
    for (size_t i = 0; i < nodes.size(); ++i) {
        nodes[i]->row = static_cast<int>(i);
        numberRows(nodes[i]->children);
    }
}

}  // namespace

std::string fullName(const std::string& first, const std::string& last) {
    if (first.empty()) return last;
    if (last.empty()) return first;
    return first + " " + last;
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
            node->id = rs->Fields(fId).toLong();
            node->name = textOf(*rs, fName);
            Variant parent = rs->Fields(fParent);
            folderById[node->id] = node.get();
            folders.emplace_back(std::move(node), parent.isNull() ? 0 : parent.toLong());
        }
        rs->Close();
    }
    for (auto& [node, idParent] : folders) {
        tree.folders_.push_back(node.get());
        auto parent = folderById.find(idParent);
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
        for (; !rs->Eof(); rs->MoveNext()) {
            auto folder = folderById.find(rs->Fields(fCateg).toLong());
            if (folder == folderById.end()) continue;
            auto node = std::make_unique<CatalogueNode>();
            node->kind = rs->Fields(fType).toLong() == 1 ? CatalogueNode::Kind::StoredDocument
                                                         : CatalogueNode::Kind::Report;
            node->id = rs->Fields(fId).toLong();
            node->name = textOf(*rs, fName);
            node->checkOut = fullName(textOf(*rs, fFirst), textOf(*rs, fLast));
            node->parent = folder->second;
            tree.documents_.push_back(node.get());
            folder->second->children.push_back(std::move(node));
        }
        rs->Close();
    }
    numberRows(tree.roots_);
    if (tree.bin_) {
        std::vector<std::unique_ptr<CatalogueNode>> one;
        one.push_back(std::move(tree.bin_));
        numberRows(one);
        tree.bin_ = std::move(one.front());
    }
    auto byId = [](const CatalogueNode* a, const CatalogueNode* b) { return a->id < b->id; };
    std::sort(tree.folders_.begin(), tree.folders_.end(), byId);
    std::sort(tree.documents_.begin(), tree.documents_.end(), byId);
    return tree;
}

namespace {
const CatalogueNode* lookup(const std::vector<const CatalogueNode*>& nodes, int32_t id) {
    auto it = std::lower_bound(nodes.begin(), nodes.end(), id,
                               [](const CatalogueNode* n, int32_t v) { return n->id < v; });
    return it != nodes.end() && (*it)->id == id ? *it : nullptr;
}
}  // namespace

const CatalogueNode* CatalogueTree::findFolder(int32_t id) const { return lookup(folders_, id); }
const CatalogueNode* CatalogueTree::findDocument(int32_t id) const {
    return lookup(documents_, id);
}

bool CatalogueTree::inRecycleBin(const CatalogueNode* node) {
    for (; node; node = node->parent)
        if (node->isFolder() && node->id == kRecycleBin && !node->parent) return true;
    return false;
}

}  // namespace qel::host
