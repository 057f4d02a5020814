#pragma once
// The --screenshot run: the main window with a report on each tab of the panel, then each of the
// four dialogs, opened the way a person opens them, saved as PNG files. Any catalogue will do:
// each picture shows a report that has what the picture needs (the sample's showcase when it is
// there), and a picture no report can give is left out with a line saying why. A file
// "manifest.txt" lists each picture with the size of the window it shows.
#include <string>

namespace qel {
class DocProp;
}

namespace qel::host {

class MainWindow;
class HostSession;

// 0 when every picture was saved; otherwise the problems are printed and the result is 1.
int takeScreenshots(MainWindow& window, DocProp& panel, HostSession& session,
                    const std::string& dir);

}  // namespace qel::host
