#pragma once
// A controller loads one QML view into a context of its own on the shared engine, where the view
// reaches it as the context property "Controller", and wires the view to the rest of the program.
//
// Threads: GUI thread only. Ownership: the context and the component become children of the root
// object once it exists; the root object (the view's window) is owned by the controller, which
// hands it to deleteLater when it is destroyed.

#include <QObject>
#include <QPointer>
#include <QString>

class QQmlComponent;
class QQmlContext;
class QQmlEngine;

class Controller : public QObject
{
  Q_OBJECT
public:
  ~Controller() override;

  // The view's URL.
  virtual QString qmlUrl() const = 0;

  // Creates the context, the component and the root object; throws RuntimeException when the
  // controller was loaded before or the view cannot be built.
  void load(QQmlEngine* engine);

  QQmlContext* context() const { return m_context; }
  QQmlComponent* component() const { return m_component; }
  QObject* root() const { return m_root; }

Q_SIGNALS:
  void closed(Controller* controller);

public Q_SLOTS:
  virtual void onClosed();

protected:
  explicit Controller(QObject* parent);

  virtual void beforeLoad() {}
  // Runs right after the root object exists, before a web page in it has loaded.
  virtual void afterLoad() {}

protected Q_SLOTS:
  virtual void onApplicationQuitting();

protected:
  // Calls a function of the view by name: direct on the GUI thread, queued from other threads.
  bool invokeView(const char* function);
  bool invokeView(const char* function, const QVariant& argument);
  bool invokeView(const char* function, const QVariant& first, const QVariant& second);

private:
  QQmlContext* m_context = nullptr;
  QQmlComponent* m_component = nullptr;
  QPointer<QObject> m_root;
  QMetaObject::Connection m_quitConnection;
};
