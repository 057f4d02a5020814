// The tree view on screen: a list of the visible rows that follows every change of the tree,
// the person opening and closing nodes, the selection and ensureVisible, and ticks repainting.
#include <gtest/gtest.h>

#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qt/icons.h"
#include "qt/models.h"
#include "qt/renderer.h"
#include "toolkit/image_list.h"
#include "toolkit/testing/scripted_desktop.h"
#include "toolkit/tree_view.h"

namespace qel::qt {
namespace {

constexpr int kFolder = 1, kTicked = 2, kUnticked = 3;

class TreeOnScreen : public ::testing::Test {
  protected:
    TreeOnScreen() : host("host", desktop), images(&host, "ImageList1"), tw(&host, "twRep") {
        host.move(0, 0, 6000, 4500);
        tw.move(0, 0, 6000, 4500);
        for (const char* picture : {"folder", "checked", "unchecked"}) images.add(picture);
        tw.setImageList(&images);
    }
    void show() {
        top.reset(render(host, nullptr));
        top->resize(400, 300);
        top->show();
        view = top->findChild<QListView*>("twRep");
        ASSERT_NE(view, nullptr);
        model = dynamic_cast<TreeModel*>(view->model());
        ASSERT_NE(model, nullptr);
    }
    TreeNodes& nodes() { return tw.nodes(); }
    Node& add(const std::string& parent, const std::string& key, bool open = false) {
        Node& n = nodes().add(parent, Relationship::Child, key, key, kFolder, kFolder);
        n.setExpanded(open);
        return n;
    }
    std::vector<std::string> shownRows() const {
        std::vector<std::string> keys;
        for (int r = 0; r < model->rowCount(); ++r)
            keys.push_back(model->nodeAt(model->index(r))->key());
        return keys;
    }
    // The rows a tree shows, worked out apart from the model: each node, then the children of
    // an expanded one.
    std::vector<std::string> expectedRows() const {
        std::vector<std::string> keys;
        std::function<void(const Node*)> walk = [&](const Node* first) {
            for (const Node* n = first; n; n = n->next()) {
                keys.push_back(n->key());
                if (n->expanded()) walk(n->child());
            }
        };
        walk(tw.nodes().firstTop());
        return keys;
    }
    QRect rowRect(const std::string& key) const {
        return view->visualRect(model->indexOf(tw.nodes().find(key)));
    }
    QPoint arrowOf(const std::string& key) const {
        const Node* n = tw.nodes().find(key);
        QRect r = rowRect(key);
        return {r.left() + TreeModel::depthOf(n) * 16 + 8, r.center().y()};
    }
    QPoint textOf(const std::string& key) const {
        const Node* n = tw.nodes().find(key);
        QRect r = rowRect(key);
        return {r.left() + (TreeModel::depthOf(n) + 1) * 16 + 30, r.center().y()};
    }
    Node* current() const { return model->nodeAt(view->currentIndex()); }

    qel::testing::ScriptedDesktop desktop;
    UserControl host;
    ImageList images;
    TreeView tw;
    std::unique_ptr<QWidget> top;
    QListView* view = nullptr;
    TreeModel* model = nullptr;
};

// A long run of adds in every position, removals, opening and closing, renames, hiding and
// showing again and a clear on a shown tree, first while the model scans for rows and then once
// it keeps its hash; after each step the rows must be the tree's visible nodes in order, the
// selection on its row.
TEST_F(TreeOnScreen, ShownRowsFollowEveryChangeOfTheTree) {
    show();
    unsigned seed = 7;
    auto next = [&](unsigned bound) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % bound;
    };
    int made = 0;
    for (int step = 0; step < 600; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        const int count = nodes().count();
        Node* some = count ? &nodes().item(1 + static_cast<int>(next(count))) : nullptr;
        const unsigned what = count < 8 ? 0 : next(10);
        if (what <= 3 || !some) {
            static const Relationship rels[] = {Relationship::Child, Relationship::Child,
                                                Relationship::First, Relationship::Last,
                                                Relationship::Next,  Relationship::Previous};
            // Children kept in the order of adding at first, in any order later.
            const Relationship rel = rels[next(step < 250 ? 2 : 6)];
            std::string key = "n" + std::to_string(++made);
            Node& n =
                nodes().add(some ? some->key() : "", some ? rel : Relationship::Last, key, key);
            n.setExpanded(next(2) == 0);
        } else if (what <= 5) {
            some->setExpanded(!some->expanded());
        } else if (what == 6 && count > 30) {
            nodes().remove(*some);
        } else if (what == 7) {
            some->setText(some->text() + "'");
        } else if (what == 8) {
            tw.setSelectedItem(some);
        } else {
            tw.ensureVisible(*some);
        }
        if (step == 500) nodes().clear();
        if (step % 25 == 0) {  // hidden and shown again: the rows built afresh
            top->hide();
            top->show();
        }
        ASSERT_EQ(shownRows(), expectedRows());
        Node* selected = tw.selectedItem();
        EXPECT_EQ(current(), model->indexOf(selected).isValid() ? selected : nullptr);
    }
}

TEST_F(TreeOnScreen, ChangesBehindAHiddenWindowShowOnceItIsShownAgain) {
    add("", "c1", true);
    add("c1", "r1");
    show();
    top->hide();
    EXPECT_EQ(model->rowCount(), 0);  // asleep while hidden
    nodes().clear();
    add("", "c7", true);
    add("c7", "c8", false);
    add("c8", "r9");
    add("c7", "r10");
    tw.setSelectedItem(nodes().find("r10"));
    top->show();
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"c7", "c8", "r10"}));
    EXPECT_EQ(current(), nodes().find("r10"));
}

TEST_F(TreeOnScreen, ThePersonOpensAndClosesNodesByArrowKeysAndDoubleClick) {
    add("", "c1", true);
    add("c1", "c3");
    add("c3", "r5");
    std::vector<std::string> clicks;
    int dbl = 0;
    tw.onNodeClick = [&](Node& n) { clicks.push_back(n.key()); };
    tw.onDblClick = [&] { ++dbl; };
    show();
    ASSERT_EQ(shownRows(), (std::vector<std::string>{"c1", "c3"}));

    // A click on the arrow opens the node and is no click on the node.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, arrowOf("c3"));
    EXPECT_TRUE(nodes().item("c3").expanded());
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"c1", "c3", "r5"}));
    EXPECT_TRUE(clicks.empty());
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, arrowOf("c3"));
    EXPECT_FALSE(nodes().item("c3").expanded());
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"c1", "c3"}));

    // A click on the text selects; Right opens the current node and Left closes it.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, textOf("c3"));
    EXPECT_EQ(clicks, std::vector<std::string>{"c3"});
    EXPECT_EQ(tw.selectedItem(), nodes().find("c3"));
    EXPECT_EQ(current(), nodes().find("c3"));
    QTest::keyClick(view, Qt::Key_Right);
    EXPECT_TRUE(nodes().item("c3").expanded());
    EXPECT_EQ(shownRows(), (std::vector<std::string>{"c1", "c3", "r5"}));
    QTest::keyClick(view, Qt::Key_Left);
    EXPECT_FALSE(nodes().item("c3").expanded());
    QTest::keyClick(view, Qt::Key_Left);  // on a closed node: up to its parent
    EXPECT_EQ(current(), nodes().find("c1"));
    // Moving with the keyboard selects the node reached, as a click on it would.
    EXPECT_EQ(tw.selectedItem(), nodes().find("c1"));
    EXPECT_EQ(clicks.back(), "c1");
    QTest::keyClick(view, Qt::Key_Down);
    EXPECT_EQ(tw.selectedItem(), nodes().find("c3"));
    EXPECT_EQ(clicks, (std::vector<std::string>{"c3", "c1", "c3"}));
    QTest::keyClick(view, Qt::Key_Down);  // already on the last row: nothing moves
    EXPECT_EQ(clicks.size(), 3u);
    QTest::keyClick(view, Qt::Key_Up);

    // A double-click (its first click, then the double-click) selects the node, and the
    // toolkit closes it before DblClick runs.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, textOf("c1"));
    QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, textOf("c1"));
    EXPECT_EQ(dbl, 1);
    EXPECT_EQ(clicks.back(), "c1");
    EXPECT_FALSE(nodes().item("c1").expanded());
    EXPECT_EQ(shownRows(), std::vector<std::string>{"c1"});
}

TEST_F(TreeOnScreen, TheViewFollowsTheSelectionAndScrollsToEnsureVisible) {
    add("", "c1", true);
    for (int i = 1; i <= 300; ++i) add("c1", "r" + std::to_string(i));
    add("", "c2");
    add("c2", "c3");
    add("c3", "deep");
    show();

    tw.setSelectedItem(nodes().find("r250"));
    EXPECT_EQ(current(), nodes().find("r250"));

    tw.ensureVisible(nodes().item("deep"));
    EXPECT_TRUE(nodes().item("c2").expanded());
    EXPECT_TRUE(nodes().item("c3").expanded());
    QRect deep = rowRect("deep");
    ASSERT_TRUE(deep.isValid());
    EXPECT_TRUE(view->viewport()->rect().contains(deep));

    // The selected node hidden by closing its folder leaves no current row; opening it again
    // brings the row back.
    nodes().item("c1").setExpanded(false);
    EXPECT_EQ(current(), nullptr);
    nodes().item("c1").setExpanded(true);
    EXPECT_EQ(current(), nodes().find("r250"));
    nodes().remove("r250");
    EXPECT_EQ(current(), nullptr);
}

TEST_F(TreeOnScreen, TicksRepaintTheirRows) {
    add("", "c1", true);
    for (int i = 1; i <= 200; ++i)
        nodes().add("c1", Relationship::Child, "r" + std::to_string(i), "Report", kUnticked,
                    kUnticked);
    show();
    QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
    QApplication::processEvents();
    const QRect row = rowRect("r3");
    const QImage before = view->viewport()->grab(row).toImage();

    nodes().item("r3").setImage(kTicked);
    ASSERT_FALSE(changed.isEmpty());
    EXPECT_EQ(changed.last().at(0).value<QModelIndex>().row(),
              model->indexOf(nodes().find("r3")).row());
    QApplication::processEvents();
    EXPECT_NE(view->viewport()->grab(row).toImage(), before);

    // Select All over the whole folder, past the lookups the model scans for: each tick
    // repaints its own row, and every row shows the ticked box.
    changed.clear();
    for (Node& n : nodes())
        if (n.key()[0] == 'r') n.setImage(kTicked);
    std::vector<int> rows, expected;
    for (const QList<QVariant>& signal : changed)
        rows.push_back(signal.at(0).value<QModelIndex>().row());
    for (int r = 1; r <= 200; ++r) expected.push_back(r);
    expected.erase(expected.begin() + 2);  // r3 was ticked already
    EXPECT_EQ(rows, expected);
    const QImage ticked = icon("checked").pixmap(16).toImage();
    for (int r = 1; r < model->rowCount(); ++r) {
        const QIcon shown = model->index(r).data(Qt::DecorationRole).value<QIcon>();
        ASSERT_EQ(shown.pixmap(16).toImage(), ticked) << "row " << r;
    }
}

TEST_F(TreeOnScreen, ABatchOfTicksRepaintsTheShownRowsOnce) {
    add("", "c1", true);
    for (int i = 1; i <= 200; ++i)
        nodes().add("c1", Relationship::Child, "r" + std::to_string(i), "Report", kUnticked,
                    kUnticked);
    show();
    QApplication::processEvents();
    const QRect row = rowRect("r2");
    const QImage before = view->viewport()->grab(row).toImage();
    QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
    {
        TreeNodes::Batch batch(nodes());
        for (Node& n : nodes())
            if (n.key()[0] == 'r') n.setImages(kTicked, kTicked);
    }
    QApplication::processEvents();
    // The rows stay as they were; the shown ones show the tick.
    EXPECT_TRUE(inserted.isEmpty());
    EXPECT_EQ(model->rowCount(), 201);
    EXPECT_NE(view->viewport()->grab(row).toImage(), before);
    const QImage ticked = icon("checked").pixmap(16).toImage();
    for (int r = 1; r < model->rowCount(); ++r) {
        const QIcon shown = model->index(r).data(Qt::DecorationRole).value<QIcon>();
        ASSERT_EQ(shown.pixmap(16).toImage(), ticked) << "row " << r;
    }
}

// After a batch repaints only what it changed, the window must show what a full paint of the
// tree draws: ticks flipped, icons gained and lost (which moves a row's text), a rename, the
// person's current row highlighted, a batch of tags alone, and rows added and removed in a batch.
TEST_F(TreeOnScreen, WhatABatchRepaintsMatchesAFullPaint) {
    add("", "c1", true);
    for (int i = 1; i <= 40; ++i)
        nodes().add("c1", Relationship::Child, "r" + std::to_string(i),
                    "Report number " + std::to_string(i), i % 7 == 0 ? 0 : kUnticked,
                    i % 7 == 0 ? 0 : kUnticked);
    show();
    QApplication::processEvents();
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, textOf("r4"));
    ASSERT_EQ(current(), nodes().find("r4"));
    // What the window shows once it has caught up (added rows are laid out on a zero timer
    // and painted after that), and what painting the whole tree afresh draws.
    auto onScreen = [&] {
        for (int round = 0; round < 3; ++round) QApplication::processEvents();
        const QPoint at = view->viewport()->mapTo(top.get(), QPoint(0, 0));
        const QSize size = view->viewport()->size();
        return top->screen()
            ->grabWindow(top->winId(), at.x(), at.y(), size.width(), size.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    };
    auto fullPaint = [&] {
        return view->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
    };
    const QImage first = onScreen();
    ASSERT_FALSE(first.isNull());
    ASSERT_EQ(first, fullPaint());

    struct Step {
        const char* what;
        std::function<void(Node&, int)> change;  // each report with its number
    };
    const Step steps[] = {
        {"every report ticked", [](Node& n, int) { n.setImages(kTicked, kTicked); }},
        {"icons gained and lost",
         [](Node& n, int i) {
             const int image = i % 3 == 0 ? 0 : (i % 2 ? kTicked : kUnticked);
             n.setImages(image, image);
         }},
        {"a rename among ticks",
         [](Node& n, int i) {
             n.setImages(kUnticked, kUnticked);
             if (i == 5) n.setText("Renamed report");
         }},
        {"the folder picture too",
         [&](Node& n, int i) {
             n.setImages(kTicked, kTicked);
             if (i == 1) nodes().item("c1").setImages(kUnticked, kUnticked);
         }},
        {"tags only", [](Node& n, int) { n.setTag(Variant(int32_t{1})); }},
        {"a removal and an add among ticks",
         [&](Node& n, int i) {
             n.setImages(kTicked, kTicked);
             if (i == 40) {
                 nodes().remove("r2");
                 nodes().add("r3", Relationship::Previous, "r41", "Report added", 0, 0);
             }
         }},
        {"icons after the add", [](Node& n, int) { n.setImages(kUnticked, kUnticked); }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        {
            TreeNodes::Batch batch(nodes());
            std::vector<Node*> reports;
            for (Node& n : nodes())
                if (n.key()[0] == 'r') reports.push_back(&n);
            for (Node* n : reports) step.change(*n, std::stoi(n->key().substr(1)));
        }
        const QImage shown = onScreen();
        EXPECT_EQ(shown, fullPaint());
    }
}

TEST_F(TreeOnScreen, ATreeGoingAwayTakesItsViewAlong) {
    auto gone = std::make_unique<TreeView>(&host, "twGone");
    gone->nodes().add("c1", "Reports").setExpanded(true);
    gone->nodes().add("c1", Relationship::Child, "r1", "Sales");
    show();
    QPointer<QListView> goneView = top->findChild<QListView*>("twGone");
    ASSERT_FALSE(goneView.isNull());
    EXPECT_EQ(goneView->model()->rowCount(), 2);
    gone.reset();
    EXPECT_TRUE(goneView.isNull());
    top->hide();  // the other tree sleeps and wakes as before
    top->show();
    EXPECT_EQ(model->rowCount(), 0);
}

}  // namespace
}  // namespace qel::qt
