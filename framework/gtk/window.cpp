// GTK windows: what a dialog or control shows and how it goes, read from
// and written to its widget, and icons and painting while minimized.
#include "framework/gtk/gtk_headers.h"  // first: see there

#include <algorithm>
#include <cstdio>
#include <string>

#include "framework/gtk/gtk_backend.h"
#include "framework/gtk/window_impl.h"
#include "framework/window_thread.h"

namespace gtk {

// Yields null both for a window without an implementation and for one whose widget is not built
// yet (or, for a dialog, whose widget was never made).
GtkWidget* WidgetOf(const CWnd& wnd) {
    return wnd.Impl() ? wnd.Impl()->widget : nullptr;
}

}  // namespace gtk

// --- WindowImpl ---------------------------------------------------------------------------

WindowImpl::~WindowImpl() {
    // The window goes before the controls whose CWnds its signals name.
    if (widget && !isControl && alive) {
        // Only a dialog that is still alive is destroyed here; DestroyWindow has already destroyed
        // a closed one, and control widgets go down with the dialog that contains them.
        gtk_widget_destroy(widget);
    }
    controls.clear();
    if (rightClick) {
        g_object_unref(rightClick);
    }
    if (colorSheet) {
        g_object_unref(colorSheet);
    }
    // This drops the reference this implementation holds on its widget (MakeControl sinks one for
    // each control), so the object is freed even after gtk_widget_destroy has run.
    if (widget) {
        g_object_unref(widget);
    }
}

// --- CWnd ---------------------------------------------------------------------------------

CWnd::CWnd() : m_pImpl(std::make_unique<WindowImpl>()) {}

WindowData& CWnd::Data() const {
    return *m_pImpl;
}

CWnd::~CWnd() {
    // Only dialogs are forgotten by the backend; a control's CWnd is never registered on its own.
    if (m_pImpl && !m_pImpl->isControl) {
        gtk::ForgetWindow(this);
    }
}

// Controls carry out CB_* and PBM_* messages in ControlMessage; dialogs route every message
// through WindowProc and their message map.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_pImpl->isControl ? gtk::ControlMessage(*this, message, wParam, lParam)
                              : WindowProc(message, wParam, lParam);
}

void CWnd::SetWindowText(LPCTSTR text) {
    WindowImpl& w = *m_pImpl;
    // The text is stored even when nothing shows it, so GetWindowText still answers before the
    // widget exists and after destruction.
    w.text = text ? text : "";
    if (w.widget == nullptr || w.destroyed || (!w.isControl && !w.alive)) {
        return;
    }
    if (!w.isControl) {
        gtk_window_set_title(GTK_WINDOW(w.widget), w.text.c_str());
        return;
    }
    // While quiet is raised, OnButtonClicked and OnComboChanged ignore the signals this change
    // sets off, so setting text never looks like a user's click or choice.
    ++w.quiet;
    switch (w.kind) {
        case ControlKind::GroupBox:
            gtk_frame_set_label(GTK_FRAME(w.widget), w.text.c_str());
            break;
        case ControlKind::Static:
            gtk_label_set_text(GTK_LABEL(w.widget), w.text.c_str());
            break;
        case ControlKind::PushButton:
        case ControlKind::DefPushButton:
            gtk_button_set_label(GTK_BUTTON(w.widget), w.text.c_str());
            break;
        case ControlKind::ComboBox:
        case ControlKind::Edit:
            // Both kinds keep their GtkEntry in entry: the combo box's child, or the edit widget
            // itself.
            gtk_entry_set_text(GTK_ENTRY(w.entry), w.text.c_str());
            break;
        case ControlKind::Progress:
        case ControlKind::Icon:
            break;
    }
    --w.quiet;
}

std::string CWnd::GetWindowText() const {
    const WindowImpl& w = *m_pImpl;
    // With no live widget, the text stored by SetWindowText, or saved by DestroyWindow, is the
    // answer.
    if (w.widget == nullptr || w.destroyed || (!w.isControl && !w.alive)) {
        return w.text;
    }
    const char* shown = nullptr;
    if (!w.isControl) {
        shown = gtk_window_get_title(GTK_WINDOW(w.widget));
    } else if (w.entry) {
        shown = gtk_entry_get_text(GTK_ENTRY(w.entry));
    } else if (w.kind == ControlKind::GroupBox) {
        shown = gtk_frame_get_label(GTK_FRAME(w.widget));
    } else if (w.kind == ControlKind::PushButton || w.kind == ControlKind::DefPushButton) {
        shown = gtk_button_get_label(GTK_BUTTON(w.widget));
    } else if (w.kind == ControlKind::Static) {
        shown = gtk_label_get_text(GTK_LABEL(w.widget));
    } else {
        // Progress bars and icons show no text, so the stored text is returned.
        return w.text;
    }
    return shown ? shown : "";
}

BOOL CWnd::EnableWindow(BOOL enable) {
    WindowImpl& w = *m_pImpl;
    // As on the platform, the result is the earlier state: TRUE if the window was disabled before
    // this call.
    const BOOL wasDisabled = IsWindowEnabled() ? FALSE : TRUE;
    // The wanted state is stored so IsWindowEnabled still reports it when there is no live widget.
    w.enabled = enable != FALSE;
    if (w.widget && !w.destroyed && (w.isControl || w.alive)) {
        gtk_widget_set_sensitive(w.widget, w.enabled);
    }
    return wasDisabled;
}

void CWnd::SetFocus() {
    WindowImpl& w = *m_pImpl;
    if (w.widget && !w.destroyed && (w.isControl || w.alive)) {
        gtk_widget_grab_focus(w.widget);
    }
}

namespace {

// A control's colours as a style sheet of its own, which its widget keeps
// from the first colours it is given; an empty sheet is the theme's.
void ShowColors(WindowImpl& w) {
    if (w.widget == nullptr || w.destroyed || !w.isControl) {
        return;
    }
    std::string css;
    // The COLORREF is 0x00BBGGRR, so the low byte goes first: AfxRgb(255, 128, 0) is 0x008000FF
    // and becomes "#ff8000".
    if (w.colors) {
        auto hex = [](COLORREF c) {
            char text[8];
            std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(c & 0xFF),
                          static_cast<unsigned>((c >> 8) & 0xFF),
                          static_cast<unsigned>((c >> 16) & 0xFF));
            return std::string(text);
        };
        css = "* { color: " + hex(w.colors->text) +
              "; background-color: " + hex(w.colors->background) + "; }";
    }
    // The sheet is made on the first colours only; later, ClearColors loads the empty text into
    // it, which gives the theme's colours back.
    if (w.colorSheet == nullptr) {
        if (css.empty()) {
            return;
        }
        w.colorSheet = gtk_css_provider_new();
        gtk_style_context_add_provider(gtk_widget_get_style_context(w.widget),
                                       GTK_STYLE_PROVIDER(w.colorSheet),
                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    // Loading replaces whatever the sheet held before.
    gtk_css_provider_load_from_data(w.colorSheet, css.c_str(), -1, nullptr);
}

}  // namespace

void CWnd::SetColors(COLORREF text, COLORREF background) {
    const ControlColors colors{text, background};
    // The same colours given again reload nothing.
    if (m_pImpl->colors != colors) {
        m_pImpl->colors = colors;
        ShowColors(*m_pImpl);
    }
}

void CWnd::ClearColors() {
    if (m_pImpl->colors) {
        m_pImpl->colors.reset();
        ShowColors(*m_pImpl);
    }
}

BOOL CWnd::IsWindowEnabled() const {
    const WindowImpl& w = *m_pImpl;
    if (w.widget && !w.destroyed && (w.isControl || w.alive)) {
        return gtk_widget_get_sensitive(w.widget) ? TRUE : FALSE;
    }
    return w.enabled ? TRUE : FALSE;
}

BOOL CWnd::IsWindowVisible() const {
    const WindowImpl& w = *m_pImpl;
    if (w.widget && !w.destroyed && (w.isControl || w.alive)) {
        return gtk_widget_is_visible(w.widget) ? TRUE : FALSE;
    }
    return FALSE;
}

UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    // Controls and destroyed dialogs get no timer, and 0 says so; otherwise the id is returned, as
    // on the platform.
    if (m_pImpl->isControl || !m_pImpl->alive) {
        return 0;
    }
    gtk::ArmTimer(this, nIDEvent, nElapse);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return gtk::DisarmTimer(this, nIDEvent) ? TRUE : FALSE;
}

BOOL CWnd::IsIconic() const {
    const WindowImpl& w = *m_pImpl;
    // The GdkWindow whose state tells minimized exists only once the widget is realized.
    if (w.isControl || !w.alive || w.widget == nullptr || !gtk_widget_get_realized(w.widget)) {
        return FALSE;
    }
    const GdkWindowState state = gdk_window_get_state(gtk_widget_get_window(w.widget));
    return (state & GDK_WINDOW_STATE_ICONIFIED) ? TRUE : FALSE;
}

void CWnd::GetClientRect(CRect* rect) const {
    const WindowImpl& w = *m_pImpl;
    // A dialog's client area is its fixed container of controls, not the whole top-level window.
    GtkWidget* area = w.isControl ? w.widget : w.fixed;
    int width = 0, height = 0;
    if (area && !w.destroyed && (w.isControl || w.alive)) {
        if (gtk_widget_get_realized(area)) {
            width = gtk_widget_get_allocated_width(area);
            height = gtk_widget_get_allocated_height(area);
        } else {
            // Before realization the size request stands in; GTK gives -1 for an unset size, which
            // the max below turns into 0.
            gtk_widget_get_size_request(area, &width, &height);
        }
    }
    *rect = CRect{0, 0, std::max(width, 0), std::max(height, 0)};
}

bool CWnd::IsWindowAlive() const {
    return !m_pImpl->isControl && m_pImpl->alive;
}

BOOL CWnd::DestroyWindow() {
    WindowImpl& w = *m_pImpl;
    if (w.isControl || !w.alive) {
        return FALSE;
    }
    // Clearing alive first makes a second DestroyWindow, or one from a handler run during the
    // teardown, return FALSE.
    w.alive = false;
    w.ended = true;
    gtk::ForgetWindow(this);
    for (auto& control : w.controls) {
        WindowImpl& c = *control->Impl();
        // Keep what each control showed, for callers that still ask.
        c.text = control->GetWindowText();
        c.enabled = control->IsWindowEnabled() != FALSE;
        // Marked destroyed only after the reads above, since GetWindowText and IsWindowEnabled
        // consult the widget only while it is not destroyed.
        c.destroyed = true;
    }
    if (w.widget != nullptr) {
        // The title is kept so GetWindowText still returns it once the window is gone.
        const char* title = gtk_window_get_title(GTK_WINDOW(w.widget));
        w.text = title ? title : "";
        w.popup = nullptr;  // attached to the window, destroyed with it
        gtk_widget_destroy(w.widget);
        g_main_context_wakeup(nullptr);  // a modal loop waiting for this ends now
    }
    OnPostDestroy();
    return TRUE;
}

LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    WindowImpl& w = *m_pImpl;
    // The shared handling runs first and its result is returned; the GTK side only adds icons and
    // icon backgrounds.
    const LRESULT result = DrawnDefWindowProc(*this, message, wParam, lParam);
    switch (message) {
        case WM_SETICON:
            if (w.alive && w.widget != nullptr) {
                GList* list = nullptr;
                // The big icon gives its large pixbuf and the small icon its small one;
                // g_list_free frees the list alone, not the pixbufs.
                if (w.bigIcon) {
                    list = g_list_append(list, w.bigIcon->big);
                }
                if (w.smallIcon) {
                    list = g_list_append(list, w.smallIcon->small);
                }
                gtk_window_set_icon_list(GTK_WINDOW(w.widget), list);
                g_list_free(list);
            }
            break;
        case WM_ICONERASEBKGND:
            // paint.cr is set only while painting, so outside a paint this draws nothing.
            if (w.paint.cr && w.alive && w.widget != nullptr) {
                gtk_render_background(gtk_widget_get_style_context(w.widget), w.paint.cr, 0, 0,
                                      gtk_widget_get_allocated_width(w.widget),
                                      gtk_widget_get_allocated_height(w.widget));
            }
            break;
        default:
            break;
    }
    return result;
}

// --- Odds and ends ------------------------------------------------------------------------

int AfxGetSystemMetrics(int index) {
    // Icons are 32 by 32 here, which matches the size MakeControl gives icon controls; any other
    // metric is 0.
    return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    // Icons are drawn for the main thread's widgets; a dialog on a window
    // thread shows none.
    return AfxOnWindowThread() ? nullptr : gtk::IconForResource(nIDResource);
}

// GLib's monotonic clock, which its timeouts (our timers) count on.
std::uint64_t AfxTickCount() {
    // g_get_monotonic_time counts microseconds: 2,500,000 becomes 2500 milliseconds.
    return static_cast<std::uint64_t>(g_get_monotonic_time() / 1000);
}

// The device context is the window's own paint record, so its cairo context is whatever painting
// has set there.
CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd), m_hDC(&wnd->Impl()->paint) {}
CPaintDC::~CPaintDC() = default;

BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    // Outside painting there is no cairo context, so nothing is drawn and FALSE comes back.
    if (m_hDC->cr == nullptr || hIcon == nullptr) {
        return FALSE;
    }
    // The icon's large pixbuf is painted with its top-left corner at (x, y).
    gdk_cairo_set_source_pixbuf(m_hDC->cr, hIcon->big, x, y);
    cairo_paint(m_hDC->cr);
    return TRUE;
}
