// The station window's grid: how many panels a row, and the sizes the
// layouts (ui/resources.cpp) and the window's code agree on. Dialog units.
#pragma once

#include <cstddef>
#include <string>

#include "framework/afxwin.h"
#include "ui/resource.h"

inline constexpr int kMaxStationPanels = 24;
inline constexpr int kStationMargin = 7;
inline constexpr int kStationGap = 4;
inline constexpr int kStationHeader = 66;  // from the top to the first row of panels
inline constexpr int kStationPanelWidth = 176;
inline constexpr int kStationPanelHeight = 72;
// Past 16 positions a panel is compact: its result beside its port and
// state, its reason and counts on one line below them.
inline constexpr int kStationCompactPanels = 16;
inline constexpr int kStationCompactPanelHeight = 46;
inline constexpr int kStationButtonWidth = 50;
inline constexpr int kStationMinWidth = 470;  // room for the header

// Why a station of n positions (more than kMaxStationPanels) has no window.
inline std::string TooManyPanelsText(std::size_t n) {
    return std::to_string(n) + " positions: the station window shows at most " +
           std::to_string(kMaxStationPanels) + "; run more with download-cli --station";
}

struct StationGrid {
    int columns, rows;
    int panelWidth, panelHeight;
    bool compact;
    int width, height;  // the window's client area
};

// 1 panel alone, up to 4 in 2 columns, up to 9 in 3, up to 16 in 4, and
// up to 24 compact ones in 6 rows of 4: at 16, and at 24, the window fits a
// screen of 1366 x 768.
constexpr StationGrid StationGridFor(int n) {
    const bool compact = n > kStationCompactPanels;
    const int columns = n <= 1 ? 1 : n <= 4 ? 2 : n <= 9 ? 3 : 4;
    const int rows = (n + columns - 1) / columns;
    const int panelHeight = compact ? kStationCompactPanelHeight : kStationPanelHeight;
    const int natural =
        2 * kStationMargin + columns * kStationPanelWidth + (columns - 1) * kStationGap;
    const int width = natural > kStationMinWidth ? natural : kStationMinWidth;
    const int panelWidth = (width - 2 * kStationMargin - (columns - 1) * kStationGap) / columns;
    const int height =
        kStationHeader + rows * panelHeight + (rows - 1) * kStationGap + kStationMargin;
    return {columns, rows, panelWidth, panelHeight, compact, width, height};
}

// The id of a field (PANEL_*) of the panel of position index (from 0).
constexpr int PanelControlId(int index, int field) {
    return IDC_PANEL + 16 * index + field;
}

// The colours a panel shows its position in, text on background, strong
// enough to be told from across a room; the words stay beside them.
struct PanelColors {
    COLORREF text, background;
};
inline constexpr PanelColors kPassColors{AfxRgb(0xFF, 0xFF, 0xFF), AfxRgb(0x1B, 0x7F, 0x2E)};
inline constexpr PanelColors kFailColors{AfxRgb(0xFF, 0xFF, 0xFF), AfxRgb(0xC6, 0x1B, 0x1B)};
// A unit set aside until its record is written.
inline constexpr PanelColors kHoldColors{AfxRgb(0xFF, 0xFF, 0xFF), AfxRgb(0x6A, 0x1B, 0x9A)};
// A position that waits for its unit's ID to be scanned.
inline constexpr PanelColors kScanColors{AfxRgb(0x00, 0x00, 0x00), AfxRgb(0xFF, 0xC1, 0x07)};
