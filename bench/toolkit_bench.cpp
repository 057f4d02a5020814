// Filling the item controls the picker and the link lists fill, each next to a plain
// std::unordered_map fill of the same keys.
//
// BM_TreeViewFill/P/C: P category nodes at the top level, then C report nodes spread over them
// as children (the picker's shape: 1,000 categories, 100,000 reports).
// BM_ListViewFill/N: N items of four columns (text, three sub-items) and a tag.
#include <benchmark/benchmark.h>

#include <string>
#include <unordered_map>
#include <vector>

#include "bench/support/desktop_main.h"
#include "toolkit/image_list.h"
#include "toolkit/list_view.h"
#include "toolkit/tree_view.h"

namespace {

using namespace qel;

// The arrays children and parentOf run in step: entry i of both describes one child node. The two
// tree benchmarks build their keys from here, so they fill with the same strings in the same
// order.
struct TreeKeys {
    std::vector<std::string> parents;
    std::vector<std::string> children;
    std::vector<int> parentOf;  // index into parents
};

// Children go round the parents in turn by c % parents, so parents must be above zero when there
// are children. With 1,000 parents and 100,000 children each parent gets 100, and index 1000 (key
// "r1001") lands on parent 0 (key "c1"). The prefixes keep the two kinds of key apart, as the
// baseline puts both into one map.
TreeKeys makeTreeKeys(int parents, int children) {
    TreeKeys k;
    for (int p = 0; p < parents; ++p) k.parents.push_back("c" + std::to_string(p + 1));
    for (int c = 0; c < children; ++c) {
        k.children.push_back("r" + std::to_string(c + 1));
        k.parentOf.push_back(c % parents);
    }
    return k;
}

// Keys are made before the timed loop, while building and destroying the control and its image
// list fall inside it.
void BM_TreeViewFill(benchmark::State& state) {
    TreeKeys k = makeTreeKeys(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        TreeView tw(nullptr, "twRep");
        ImageList images(nullptr, "ImageList1");
        // The nodes below use image numbers up to 13, so the list is given 14 before it is
        // attached.
        for (int i = 0; i < 14; ++i) images.add("image");
        tw.setImageList(&images);
        for (const std::string& key : k.parents) {
            Node& n = tw.nodes().add(key, "Category", 1, 2);
            n.setExpanded(true);
        }
        // The parents must already be in, because each child is added by naming its parent's key.
        for (size_t i = 0; i < k.children.size(); ++i) {
            Node& n = tw.nodes().add(k.parents[static_cast<size_t>(k.parentOf[i])],
                                     Relationship::Child, k.children[i], "Report name", 13, 13);
            n.setTag(Variant(static_cast<int32_t>(i + 1)));
        }
        benchmark::DoNotOptimize(tw.nodes().count());
    }
    // Counts both kinds of node: 1,000 and 100,000 make 101,000 items an iteration.
    state.SetItemsProcessed(state.iterations() *
                            static_cast<int64_t>(k.parents.size() + k.children.size()));
}

// The parent pointer aims into the map itself. It stays valid while the map grows, since a rehash
// of std::unordered_map does not move its elements.
struct BaselineNode {
    std::string text;
    int image = 0, selectedImage = 0;
    BaselineNode* parent = nullptr;
    Variant tag;
};

void BM_TreeViewFill_Baseline(benchmark::State& state) {
    TreeKeys k = makeTreeKeys(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        std::unordered_map<std::string, BaselineNode> map;
        for (const std::string& key : k.parents)
            map.emplace(key, BaselineNode{"Category", 1, 2, nullptr, Variant()});
        for (size_t i = 0; i < k.children.size(); ++i) {
            // Looks the parent up by key, as the tree's fill names it, so that the baseline pays
            // for a hash lookup per child too.
            BaselineNode* parent = &map.at(k.parents[static_cast<size_t>(k.parentOf[i])]);
            BaselineNode n{"Report name", 13, 13, parent, Variant(static_cast<int32_t>(i + 1))};
            map.emplace(k.children[i], std::move(n));
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() *
                            static_cast<int64_t>(k.parents.size() + k.children.size()));
}

std::vector<std::string> listKeys(int n) {
    std::vector<std::string> keys;
    for (int i = 0; i < n; ++i) keys.push_back("k" + std::to_string(i + 1));
    return keys;
}

void BM_ListViewFill(benchmark::State& state) {
    std::vector<std::string> keys = listKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        ListView lst(nullptr, "lstRelated");
        lst.setCheckboxes(true);
        for (const char* h : {"Document", "Modified", "Path", "Check Out"})
            lst.columnHeaders().add(0, "", h, 1500);
        // Sub-items 1 to 3 fill the second to fourth columns; the item's own text is the first.
        for (size_t i = 0; i < keys.size(); ++i) {
            ListItem& it = lst.listItems().add(0, keys[i], "Document name");
            it.setSubItem(1, "3/14/2026 10:15:00 AM");
            it.setSubItem(2, " ");
            it.setSubItem(3, "Ann Lee");
            it.setTag(Variant(static_cast<int32_t>(i + 1)));
        }
        benchmark::DoNotOptimize(lst.listItems().count());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// Holds the same four texts and tag as one list item, so both list benchmarks store equal data per
// key.
struct BaselineRow {
    std::string text, modified, path, checkOut;
    Variant tag;
};

void BM_ListViewFill_Baseline(benchmark::State& state) {
    std::vector<std::string> keys = listKeys(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::unordered_map<std::string, BaselineRow> map;
        for (size_t i = 0; i < keys.size(); ++i)
            map.emplace(keys[i], BaselineRow{"Document name", "3/14/2026 10:15:00 AM", " ",
                                             "Ann Lee", Variant(static_cast<int32_t>(i + 1))});
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// Each pair is parents, then children, read back as range(0) and range(1); the baseline must keep
// the same pairs to be comparable.
BENCHMARK(BM_TreeViewFill)->Args({100, 10000})->Args({1000, 100000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeViewFill_Baseline)
    ->Args({100, 10000})
    ->Args({1000, 100000})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListViewFill)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListViewFill_Baseline)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) { return qel::bench::desktopBenchmarkMain(argc, argv); }
