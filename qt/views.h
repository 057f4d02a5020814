#pragma once
// The views of the renderer: the list view, the tree view (a list of its visible rows with a
// delegate that draws the indent and the arrows) and the grid, each over its item model.
#include <QWidget>

#include "toolkit/grid.h"
#include "toolkit/list_view.h"
#include "toolkit/tree_view.h"

namespace qel::qt {

QWidget* renderListView(ListView& l, QWidget* parent);
QWidget* renderTreeView(TreeView& t, QWidget* parent);
QWidget* renderGrid(Grid& g, QWidget* parent);

}  // namespace qel::qt
