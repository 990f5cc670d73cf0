/*
 * Keeps documents, views and templates linked both ways through raw pointers: a document lists its
 * views and each view points back, and a template lists its documents and each points back. Each
 * destructor clears the other side's pointers so no link is left dangling. Commands a view leaves
 * unhandled go on to its document, then to the template. OpenDocumentFile creates a document,
 * titles it from the resource string, then creates a frame whose creation context names the view
 * class.
 */
#include "platform/ui/docview.h"

#include <QWidget>
#include <algorithm>

#include "platform/ui/frame.h"
#include "platform/ui/resources.h"
#include "platform/ui/winapp.h"

// ---- CDocument ---------------------------------------------------------------

CDocument::~CDocument() {
  // Views can outlive the document; clearing their back pointer keeps their destructors from
  // calling RemoveView on a freed document.
  for (CView* v : views_) v->document_ = nullptr;
  if (template_) template_->RemoveDocument(this);
}

void CDocument::SetTitle(LPCSTR title) {
  title_ = title ? title : "";
  for (CView* v : views_)
    if (CFrameWnd* f = v->GetParentFrame(); f && f->GetWidget())
      f->GetWidget()->setWindowTitle(QString::fromUtf8(title_.c_str()));
}

void CDocument::AddView(CView* view) {
  // A view already listed is not added again, so the single erase in RemoveView removes it
  // completely.
  if (std::find(views_.begin(), views_.end(), view) != views_.end()) return;
  views_.push_back(view);
  view->document_ = this;
}

void CDocument::RemoveView(CView* view) {
  auto it = std::find(views_.begin(), views_.end(), view);
  if (it == views_.end()) return;
  views_.erase(it);
  view->document_ = nullptr;
}

void CDocument::UpdateAllViews(CView* sender, LPARAM hint, CObject* hintObject) {
  // Loops over a copy, since an OnUpdate may add or remove views while the loop runs.
  auto views = views_;
  for (CView* v : views)
    if (v != sender) v->OnUpdate(sender, hint, hintObject);
}

void CDocument::OnCloseDocument() {
  // Destroying a frame destroys its view, which leaves the document.
  auto views = views_;
  // The copy is needed because destroying a frame or view removes that view from views_ during the
  // loop.
  for (CView* v : views) {
    if (CFrameWnd* f = v->GetParentFrame())
      f->DestroyWindow();
    else
      v->DestroyWindow();
  }
  // Runs last; callers must not use the document afterwards. The destructor also takes it out of
  // its template's list.
  delete this;
}

BOOL CDocument::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* info) {
  if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, info)) return TRUE;
  return template_ && template_->OnCmdMsg(nID, nCode, pExtra, info);
}

// ---- CView -------------------------------------------------------------------

CView::CView() = default;

CView::~CView() {
  if (document_) document_->RemoveView(this);
}

CFrameWnd* CView::GetParentFrame() const {
  for (CWnd* p = GetParent(); p; p = p->GetParent())
    if (auto* f = dynamic_cast<CFrameWnd*>(p)) return f;
  return nullptr;
}

QWidget* CView::CreateViewWidget(QWidget* parent) { return new QWidget(parent); }

BOOL CView::Create(QWidget* parent, CCreateContext*) {
  QWidget* w = CreateViewWidget(parent);
  if (!w) return FALSE;
  return Attach(w, true);
}

void CView::OnUpdate(CView*, LPARAM, CObject*) {
  if (widget_) widget_->update();
}

void CView::OnActivateView(BOOL, CView*, CView*) {}

BOOL CView::OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* info) {
  if (CCmdTarget::OnCmdMsg(nID, nCode, pExtra, info)) return TRUE;
  return document_ && document_->OnCmdMsg(nID, nCode, pExtra, info);
}

// ---- CDocTemplate ----------------------------------------------------------

CDocTemplate::CDocTemplate(UINT idResource, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
                           const CRuntimeClass* viewClass)
    : idResource_(idResource), docClass_(docClass), frameClass_(frameClass), viewClass_(viewClass) {}

CDocTemplate::~CDocTemplate() {
  for (CDocument* d : documents_) d->template_ = nullptr;
}

void CDocTemplate::AddDocument(CDocument* doc) {
  documents_.push_back(doc);
  doc->template_ = this;
}

void CDocTemplate::RemoveDocument(CDocument* doc) {
  std::erase(documents_, doc);
  if (doc->template_ == this) doc->template_ = nullptr;
}

void CDocTemplate::OnIdle() {
  auto docs = documents_;
  // A document closed by an earlier document's OnIdle is no longer in documents_, so it is skipped
  // and never called after being freed.
  for (CDocument* d : docs)
    if (std::find(documents_.begin(), documents_.end(), d) != documents_.end()) d->OnIdle();
}

void CDocTemplate::CloseAllDocuments(BOOL) {
  auto docs = documents_;
  for (CDocument* d : docs) d->OnCloseDocument();
}

CDocument* CDocTemplate::CreateNewDocument() {
  auto* doc = dynamic_cast<CDocument*>(docClass_ ? docClass_->CreateObject() : nullptr);
  if (doc) AddDocument(doc);
  return doc;
}

CFrameWnd* CDocTemplate::CreateNewFrame(CDocument* doc) {
  auto* frame = dynamic_cast<CFrameWnd*>(frameClass_ ? frameClass_->CreateObject() : nullptr);
  if (!frame) return nullptr;
  CCreateContext ctx;
  ctx.m_pNewViewClass = viewClass_;
  ctx.m_pCurrentDoc = doc;
  ctx.m_pNewDocTemplate = this;
  // A frame that fails to load ends with its window (PostNcDestroy).
  if (!frame->LoadFrame(idResource_, WS_OVERLAPPEDWINDOW | FWS_ADDTOTITLE, AfxGetMainWnd(), &ctx)) return nullptr;
  return frame;
}

CDocument* CMultiDocTemplate::OpenDocumentFile(LPCSTR, BOOL makeVisible) {
  CDocument* doc = CreateNewDocument();
  if (!doc) return nullptr;
  if (!doc->OnNewDocument()) {
    delete doc;
    return nullptr;
  }
  // The title is the second newline-separated field of the resource string: "Doc\nUntitled\nX"
  // becomes "Untitled\nX" and then "Untitled"; with no newline the whole string is used.
  if (doc->GetTitle().empty()) {
    std::string t = AfxLoadString(idResource_);
    if (auto nl = t.find('\n'); nl != std::string::npos) t = t.substr(nl + 1);
    if (auto nl = t.find('\n'); nl != std::string::npos) t.resize(nl);
    doc->SetTitle(t.c_str());
  }
  CFrameWnd* frame = CreateNewFrame(doc);
  // The document was already added to the template; deleting it runs its destructor, which removes
  // it from documents_.
  if (!frame) {
    delete doc;
    return nullptr;
  }
  if (auto* child = dynamic_cast<CMDIChildWnd*>(frame)) child->InitialUpdateFrame(doc, makeVisible);
  return doc;
}
