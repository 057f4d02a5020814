#pragma once
// A multi-line text box shows its text with every line end as one "\n" (Qt's text editor turns
// "\r\n" and a lone "\r" into its own line breaks, and gives them back as "\n"), but the toolkit
// must hold exactly what was imported or typed. These two map between the held text (UTF-8)
// and the text shown, so that an edit on screen changes only what the person changed.
#include <QString>
#include <string>
#include <string_view>

namespace qel::qt {

// The text as the editor shows and gives it back: "\r\n", "\r", U+2028 and U+2029 as "\n",
// a no-break space as a space, a byte that is not UTF-8 as U+FFFD.
QString shownText(std::string_view held);

// The held text after the box's text changed from shownText(held) to `after`: the bytes of
// `held` outside the changed stretch stay as they were, and the line breaks the person typed
// take the held text's own line end ("\r\n" when it has one, else "\n").
std::string editedText(std::string_view held, const QString& after);

}  // namespace qel::qt
