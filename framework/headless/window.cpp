// Headless windows: dialogs and controls that record what they show.
#include <cstdio>
#include <deque>
#include <stdexcept>

#include "framework/dialog_template.h"
#include "framework/headless/headless.h"
#include "framework/headless/window_impl.h"

namespace headless {
namespace {

// What a user would have seen, plus the queued answers for modal dialogs, file dialogs and message
// boxes; each queue is used front first, one entry per call.
struct UserSeen {
    std::vector<std::string> messageBoxes;
    std::vector<UINT> modalTemplates;
    std::optional<IconDraw> lastIcon;
    bool iconErased = false;
    std::deque<std::function<INT_PTR(CDialog&)>> modalScripts;
    std::deque<std::function<std::optional<std::string>(const CFileDialog&)>> fileScripts;
    std::deque<std::function<int(const std::string&)>> messageBoxScripts;
    std::function<void(CWnd&, int)> observer;
};

// A function-local static, made on first use and shared by every caller in the process; only
// ClearMessageBoxes empties any part of it.
UserSeen& Seen() {
    static UserSeen seen;
    return seen;
}

// The offset keeps even id 0 non-null; for example, id 128 gives 0x10080.
HICON IconFor(UINT id) {
    // Icons are opaque; a distinct non-null value per resource id will do.
    return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(0x10000 + id));
}

}  // namespace

// Tells the observer which dialog and control id changed. It does nothing when no observer is set
// or when the control belongs to no dialog.
void NotifyControlChanged(CWnd* control) {
    auto& observer = Seen().observer;
    WindowImpl* impl = control->Impl();
    if (observer && impl && impl->dialog) {
        observer(*impl->dialog, control->GetDlgCtrlID());
    }
}

// Refuses, as a user could not click it, a button that is missing, disabled or hidden; otherwise
// the dialog gets the same BN_CLICKED command a real click sends.
bool Click(CWnd& dialog, int id) {
    CWnd* button = dialog.GetDlgItem(id);
    if (!button || !button->IsWindowEnabled() || !button->IsWindowVisible()) {
        return false;
    }
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), BN_CLICKED), 0);
    return true;
}

// Unlike Click, visibility is not checked. CB_SETCURSEL goes through SendMessage, so the observer
// sees the new selection before the dialog gets CBN_SELCHANGE.
bool SelectComboItem(CWnd& dialog, int id, int index) {
    CWnd* combo = dialog.GetDlgItem(id);
    if (!combo || !combo->IsWindowEnabled()) {
        return false;
    }
    combo->SendMessage(CB_SETCURSEL, static_cast<WPARAM>(index), 0);
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), CBN_SELCHANGE), 0);
    return true;
}

// The text is written straight into the copy, so the observer is not told. Only the dialog hears
// of it, through CBN_EDITCHANGE.
bool TypeComboText(CWnd& dialog, int id, const std::string& text) {
    CWnd* combo = dialog.GetDlgItem(id);
    if (!combo || !combo->IsWindowEnabled()) {
        return false;
    }
    combo->Impl()->text = text;
    constexpr UINT CBN_EDITCHANGE = 5;
    dialog.SendMessage(WM_COMMAND, MAKEWPARAM(static_cast<UINT>(id), CBN_EDITCHANGE), 0);
    return true;
}

void SystemCommand(CWnd& dialog, UINT nID) {
    dialog.SendMessage(WM_SYSCOMMAND, nID, 0);
}

// Changes only what IsIconic reports.
void SetIconic(CWnd& window, bool iconic) {
    window.Impl()->iconic = iconic;
}

// The next DoModal without a window of its own takes this script; see CDialog::DoModal.
void ScriptModal(std::function<INT_PTR(CDialog&)> script) {
    Seen().modalScripts.push_back(std::move(script));
}

void ScriptFileDialog(std::function<std::optional<std::string>(const CFileDialog&)> script) {
    Seen().fileScripts.push_back(std::move(script));
}

void ScriptMessageBox(std::function<int(const std::string&)> script) {
    Seen().messageBoxScripts.push_back(std::move(script));
}

// A copy, so later boxes do not change what the caller holds.
std::vector<std::string> MessageBoxes() {
    return Seen().messageBoxes;
}
void ClearMessageBoxes() {
    Seen().messageBoxes.clear();
}
std::vector<UINT> ModalTemplatesShown() {
    return Seen().modalTemplates;
}
std::optional<IconDraw> LastIconDrawn() {
    return Seen().lastIcon;
}
bool IconBackgroundErased() {
    return Seen().iconErased;
}
// False when the dialog has no control with that id.
bool IsMasked(CWnd& dialog, int id) {
    CWnd* control = dialog.GetDlgItem(id);
    return control != nullptr && control->Impl()->masked;
}
// Replaces any earlier observer; an empty function turns notifications off.
void OnControlChanged(std::function<void(CWnd&, int)> observer) {
    Seen().observer = std::move(observer);
}

}  // namespace headless

// --- CWnd -------------------------------------------------------------------------

CWnd::CWnd() : m_pImpl(std::make_unique<WindowImpl>()) {}

WindowData& CWnd::Data() const {
    return *m_pImpl;
}

// Only dialogs drop their timers and hand-overs here, because controls never arm any.
CWnd::~CWnd() {
    if (m_pImpl && !m_pImpl->isControl) {
        headless::ForgetWindow(this);
    }
}

// Dialogs go straight to their message map. For controls, the four messages that change what is
// shown notify the observer after the change has been made.
LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    WindowImpl& w = *m_pImpl;
    if (!w.isControl) {
        return WindowProc(message, wParam, lParam);
    }
    const LRESULT result = DrawnControlMessage(*this, message, wParam, lParam);
    const bool changed = message == CB_ADDSTRING || message == CB_SETCURSEL ||
                         message == PBM_SETRANGE || message == PBM_SETPOS;
    if (changed) {
        headless::NotifyControlChanged(this);
    }
    return result;
}

// Null becomes empty. A dialog's caption notifies no one.
void CWnd::SetWindowText(LPCTSTR text) {
    m_pImpl->text = text ? text : "";
    if (m_pImpl->isControl) {
        headless::NotifyControlChanged(this);
    }
}

std::string CWnd::GetWindowText() const {
    return m_pImpl->text;
}

void CWnd::SetFocus() {}

void CWnd::SetColors(COLORREF text, COLORREF background) {
    m_pImpl->colors = ControlColors{text, background};
    if (m_pImpl->isControl) {
        headless::NotifyControlChanged(this);
    }
}

void CWnd::ClearColors() {
    m_pImpl->colors.reset();
    if (m_pImpl->isControl) {
        headless::NotifyControlChanged(this);
    }
}

// Returns whether the window was disabled before, so disabling an enabled control returns FALSE.
// The observer is told even when nothing changed.
BOOL CWnd::EnableWindow(BOOL enable) {
    const BOOL wasDisabled = m_pImpl->enabled ? FALSE : TRUE;
    m_pImpl->enabled = enable != FALSE;
    if (m_pImpl->isControl) {
        headless::NotifyControlChanged(this);
    }
    return wasDisabled;
}

BOOL CWnd::IsWindowEnabled() const {
    return m_pImpl->enabled ? TRUE : FALSE;
}
BOOL CWnd::IsWindowVisible() const {
    return m_pImpl->visible ? TRUE : FALSE;
}

// Never fails: the id comes back whatever the period.
UINT_PTR CWnd::SetTimer(UINT_PTR nIDEvent, UINT nElapse, void*) {
    headless::ArmTimer(this, nIDEvent, nElapse);
    return nIDEvent;
}

BOOL CWnd::KillTimer(UINT_PTR nIDEvent) {
    return headless::DisarmTimer(this, nIDEvent) ? TRUE : FALSE;
}

// The argument is ignored. Returns null before Create, when there is no template, or when the
// template asks for no system menu.
CMenu* CWnd::GetSystemMenu(BOOL) const {
    if (m_pImpl->tmpl == nullptr || !m_pImpl->tmpl->systemMenu) {
        return nullptr;
    }
    return &m_pImpl->systemMenu;
}

BOOL CWnd::IsIconic() const {
    return m_pImpl->iconic ? TRUE : FALSE;
}

// For example, a template of 200 × 100 dialog units gives 300 × 187, because integer division
// drops the half of 187.5.
void CWnd::GetClientRect(CRect* rect) const {
    // Client size in pixels as the 9-point font gives it: 2 × 1.75 pixels a
    // dialog unit would be fine detail; a fixed scale keeps tests exact.
    const DialogTemplate* t = m_pImpl->tmpl;
    *rect = CRect{0, 0, t ? t->cx * 3 / 2 : 0, t ? t->cy * 15 / 8 : 0};
}

// Read under the same lock that Create and DestroyWindow take to set it.
bool CWnd::IsWindowAlive() const {
    std::lock_guard<std::mutex> g(headless::Lock());
    return m_pImpl->alive;
}

// A second call returns FALSE. Setting ended stops DoModal's clock loop; OnPostDestroy runs last,
// once the window's timers are gone.
BOOL CWnd::DestroyWindow() {
    if (!IsWindowAlive()) {
        return FALSE;
    }
    {
        std::lock_guard<std::mutex> g(headless::Lock());
        m_pImpl->alive = false;
    }
    headless::ForgetWindow(this);
    m_pImpl->ended = true;
    OnPostDestroy();
    return TRUE;
}

// Records the icon-background erase for IconBackgroundErased, then falls through to the drawn
// default.
LRESULT CWnd::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_ICONERASEBKGND) {
        headless::Seen().iconErased = true;
    }
    return DrawnDefWindowProc(*this, message, wParam, lParam);
}

// --- CDialog ----------------------------------------------------------------------

CDialog::~CDialog() = default;

// bShow is ignored. The resets let a dialog be created again from a clean state, with IDCANCEL as
// the result until EndDialog. Controls exist before alive is set and before OnInitDialog runs, so
// OnInitDialog finds them.
BOOL CDialog::Create(BOOL /*bShow*/) {
    const DialogTemplate* t = AfxFindDialogTemplate(m_nIDTemplate);
    if (t == nullptr) {
        return FALSE;
    }
    WindowImpl& w = *m_pImpl;
    w.tmpl = t;
    w.text = t->caption;
    w.controls.clear();
    w.systemMenu.m_items.clear();
    w.ended = false;
    w.result = IDCANCEL;
    for (const ControlTemplate& ct : t->controls) {
        auto control = MakeDrawnControl(this, ct);
        control->m_pImpl->visible = !ct.hidden;
        w.controls.push_back(std::move(control));
    }
    {
        std::lock_guard<std::mutex> g(headless::Lock());
        w.alive = true;
    }
    OnInitDialog();
    return TRUE;
}

INT_PTR CDialog::DoModal() {
    if (!Create()) {
        return -1;
    }
    headless::Seen().modalTemplates.push_back(m_nIDTemplate);
    // The owner is disabled while a modal dialog is up.
    CWnd* owner = m_pParentWnd ? m_pParentWnd : (AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr);
    // Only an owner that was enabled is disabled, so restoring it afterwards never enables one
    // that was already disabled.
    const bool disableOwner = owner && owner != this && owner->IsWindowEnabled();
    if (disableOwner) {
        owner->EnableWindow(FALSE);
    }
    auto& scripts = headless::Seen().modalScripts;
    if (!scripts.empty()) {
        auto script = std::move(scripts.front());
        scripts.pop_front();
        // The script may end the dialog itself; if it does not, its return value becomes the
        // result.
        const INT_PTR r = script(*this);
        if (!m_pImpl->ended) {
            EndDialog(static_cast<int>(r));
        }
    } else if (owner == nullptr || owner == this) {
        // The main window: run the clock until it ends or nothing is left.
        while (!m_pImpl->ended) {
            // No timer or event left: the loop stops and the dialog ends as cancelled. A dialog
            // with an owner and no script ends at once with IDCANCEL.
            const auto next = headless::NextEventTime();
            if (!next) {
                break;
            }
            headless::Advance(*next - headless::Now());
        }
    }
    if (disableOwner) {
        owner->EnableWindow(TRUE);
    }
    // A dialog that was never ended reports IDCANCEL.
    const int result = m_pImpl->ended ? m_pImpl->result : IDCANCEL;
    DestroyWindow();
    return result;
}

// Only sets flags; DoModal reads them once its script or clock loop returns.
void CDialog::EndDialog(int nResult) {
    m_pImpl->ended = true;
    m_pImpl->result = nResult;
}

// --- Odds and ends ---------------------------------------------------------------

int AfxGetSystemMetrics(int index) {
    // Only the icon sizes are known: 32 for each; every other metric is 0.
    return index == SM_CXICON || index == SM_CYICON ? 32 : 0;
}

HICON CWinApp::LoadIcon(UINT nIDResource) const {
    return headless::IconFor(nIDResource);
}

int AfxMessageBox(const std::string& text) {
    return AfxMessageBox(text, MB_OK);
}

// The text is recorded before any script runs. With no script, a yes/no box answers IDNO and any
// other box IDOK; any scripted answer but IDYES counts as IDNO. The low four bits of nType choose
// the box type.
int AfxMessageBox(const std::string& text, UINT nType) {
    auto& seen = headless::Seen();
    seen.messageBoxes.push_back(text);
    const bool yesNo = (nType & 0xF) == MB_YESNO;
    if (seen.messageBoxScripts.empty()) {
        return yesNo ? IDNO : IDOK;
    }
    auto script = std::move(seen.messageBoxScripts.front());
    seen.messageBoxScripts.pop_front();
    const int answer = script(text);
    return yesNo ? (answer == IDYES ? IDYES : IDNO) : IDOK;
}

// The headless clock, moved only by headless::Advance, so time passes only when a test or DoModal
// advances it.
std::uint64_t AfxTickCount() {
    return headless::Now();
}

// No drawing happens: the window pointer serves as the context handle.
CPaintDC::CPaintDC(CWnd* wnd) : m_pWnd(wnd), m_hDC(reinterpret_cast<HDC>(wnd)) {}
CPaintDC::~CPaintDC() = default;

// Keeps only the most recent draw.
BOOL CPaintDC::DrawIcon(int x, int y, HICON hIcon) {
    headless::Seen().lastIcon = headless::IconDraw{x, y, hIcon};
    return TRUE;
}

// --- The open-file dialog ---------------------------------------------------------

INT_PTR CFileDialog::DoModal() {
    // With no script, or a script that returns nothing, the dialog cancels and m_path is left as
    // it was.
    auto& scripts = headless::Seen().fileScripts;
    if (scripts.empty()) {
        return IDCANCEL;
    }
    auto script = std::move(scripts.front());
    scripts.pop_front();
    const std::optional<std::string> chosen = script(*this);
    if (!chosen) {
        return IDCANCEL;
    }
    m_path = *chosen;
    return IDOK;
}
