#pragma once
// The panel fixture with the sample catalogue seeded into its in-memory library, and the ids
// of the sample's documents found by name.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "host/catalogue_tree.h"
#include "host/sample_catalogue.h"
#include "tests/support/panel_fixture.h"

namespace qel::testing {

class SampleTest : public PanelTest {
  protected:
    SampleTest() { sample = host::seedSample(app(), tempDir().string(), "test"); }

    // The node of the document or folder with this name in a freshly read tree.
    const host::CatalogueNode* node(const host::CatalogueTree& tree, const std::string& name) {
        const host::CatalogueNode* found = nullptr;
        std::function<void(const host::CatalogueNode&)> walk = [&](const host::CatalogueNode& n) {
            if (n.name == name && !found) found = &n;
            for (const auto& c : n.children) walk(*c);
        };
        for (const auto& r : tree.roots()) walk(*r);
        if (tree.recycleBin()) walk(*tree.recycleBin());
        return found;
    }

    host::SampleCatalogue sample;
};

}  // namespace qel::testing
