// UTF-8 text held by std::string / std::string_view (the JSON library, the
// build settings) as a QString.
#pragma once

#include <QString>

#include <string_view>

inline QString qStringFromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
