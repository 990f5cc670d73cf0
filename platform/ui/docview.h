// Documents, views and the document template that makes document, child
// frame and view together.
#pragma once
#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class CDocument;
class CView;
class CFrameWnd;
class CMDIChildWnd;
class CDocTemplate;

struct CCreateContext {
  const CRuntimeClass* m_pNewViewClass = nullptr;
  CDocument* m_pCurrentDoc = nullptr;
  CDocTemplate* m_pNewDocTemplate = nullptr;
};

class CDocument : public CCmdTarget {
 public:
  CDocument() = default;
  ~CDocument() override;

  virtual BOOL OnNewDocument() { return TRUE; }
  // Closes every frame of the document's views, then deletes the document.
  virtual void OnCloseDocument();
  // Called from the application's idle work (count 0).
  virtual void OnIdle() {}
  virtual void SetTitle(LPCSTR title);
  const std::string& GetTitle() const { return title_; }
  void SetModifiedFlag(BOOL modified = TRUE) { modified_ = modified != FALSE; }
  BOOL IsModified() const { return modified_; }
  CDocTemplate* GetDocTemplate() const { return template_; }

  void AddView(CView* view);
  void RemoveView(CView* view);
  const std::vector<CView*>& GetViews() const { return views_; }
  void UpdateAllViews(CView* sender, LPARAM hint = 0, CObject* hintObject = nullptr);

  // The document, then its template.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

 private:
  friend class CDocTemplate;
  std::string title_;
  bool modified_ = false;
  CDocTemplate* template_ = nullptr;
  std::vector<CView*> views_;
};

class CView : public CWnd {
 public:
  CView();
  ~CView() override;

  CDocument* GetDocument() const { return document_; }
  CFrameWnd* GetParentFrame() const;
  // Makes the widget (a plain one unless a derived view overrides it).
  virtual BOOL Create(QWidget* parent, CCreateContext* context);
  virtual void OnInitialUpdate() { OnUpdate(nullptr, 0, nullptr); }
  virtual void OnUpdate(CView* sender, LPARAM hint, CObject* hintObject);
  virtual void OnActivateView(BOOL activate, CView* activateView, CView* deactiveView);
  // Views are made with new and end with their window.
  void PostNcDestroy() override { delete this; }

  // The view, then its document.
  BOOL OnCmdMsg(UINT nID, int nCode, void* pExtra, AFX_CMDHANDLERINFO* pHandlerInfo) override;

 protected:
  virtual QWidget* CreateViewWidget(QWidget* parent);

 private:
  friend class CDocument;
  CDocument* document_ = nullptr;
};

class CDocTemplate : public CCmdTarget {
 public:
  CDocTemplate(UINT idResource, const CRuntimeClass* docClass, const CRuntimeClass* frameClass,
               const CRuntimeClass* viewClass);
  ~CDocTemplate() override;

  UINT GetResourceId() const { return idResource_; }
  // With no path: a new document (OnNewDocument), its frame and view.
  virtual CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) = 0;
  virtual void OnIdle();
  void AddDocument(CDocument* doc);
  void RemoveDocument(CDocument* doc);
  const std::vector<CDocument*>& GetDocuments() const { return documents_; }
  void CloseAllDocuments(BOOL endSession);

 protected:
  CDocument* CreateNewDocument();
  CFrameWnd* CreateNewFrame(CDocument* doc);

  UINT idResource_;
  const CRuntimeClass* docClass_;
  const CRuntimeClass* frameClass_;
  const CRuntimeClass* viewClass_;
  std::vector<CDocument*> documents_;
};

class CMultiDocTemplate : public CDocTemplate {
 public:
  using CDocTemplate::CDocTemplate;
  CDocument* OpenDocumentFile(LPCSTR path, BOOL makeVisible = TRUE) override;
};
