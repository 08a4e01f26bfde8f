/*
 * Loads one QML view per controller. load gives the view a private context in which this object is
 * the "Controller" property, then builds the component and root object, and on success moves the
 * context and component under the root. The root is then kept alive by C++ rather than by the QML
 * engine. From then on, application shutdown or the view's own close goes through onClosed, which
 * emits closed once, and invokeView calls the view's functions by name.
 */
#include "app/Controller.h"

#include "core/Log.h"
#include "core/RuntimeException.h"
#include "core/Utils.h"

#include <QCoreApplication>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>

#include <memory>

Controller::Controller(QObject* parent) : QObject(parent)
{
}

Controller::~Controller()
{
  if (m_root)
    m_root->deleteLater();
}

void Controller::load(QQmlEngine* engine)
{
  // m_context is set only after a successful build, so a failed load leaves it null and may be
  // retried, while a second load after success throws.
  if (m_context)
    throw RuntimeException(QStringLiteral("Controller for `%1` has already been created.").arg(qmlUrl()));

  logDebug("[QML] Loading QML component from %s.", qmlUrl());

  // Held here until the root object exists and takes both as children.
  auto context = std::make_unique<QQmlContext>(engine);
  context->setContextProperty(QStringLiteral("Controller"), this);

  // beforeLoad already sees the context property, but no component or root exists yet.
  beforeLoad();

  std::unique_ptr<QQmlComponent> component = createComponent(engine, qmlUrl());
  QObject* root = component->create(context.get());
  if (!root)
  {
    // The error texts are joined with no separator; a failure that reports no errors gets a
    // generic message instead.
    QString message;
    for (const QQmlError& error : component->errors())
    {
      logError("%s", error.toString());
      message += error.toString();
    }
    if (message.isEmpty())
      message = QStringLiteral("Failed to create `%1`.").arg(qmlUrl());
    throw RuntimeException(message);
  }

  // Until here the unique_ptrs delete the context and component when an exception leaves load.
  m_component = component.release();
  m_component->setParent(root);
  m_context = context.release();
  m_context->setParent(root);
  // This stops the engine's garbage collector from deleting the root; the destructor's deleteLater
  // frees it, and the context and component with it.
  QQmlEngine::setObjectOwnership(root, QQmlEngine::CppOwnership);
  m_root = root;

  m_quitConnection =
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Controller::onApplicationQuitting);

  afterLoad();
}

void Controller::onClosed()
{
  // The connection is cut first, so that a later aboutToQuit does not emit closed a second time.
  disconnect(m_quitConnection);
  Q_EMIT closed(this);
}

void Controller::onApplicationQuitting()
{
  onClosed();
}

bool Controller::invokeView(const char* function)
{
  // This returns false when the root is gone (QPointer clears itself) or when invokeMethod fails,
  // for example on an unknown function name.
  return m_root && QMetaObject::invokeMethod(m_root, function, Qt::AutoConnection);
}

bool Controller::invokeView(const char* function, const QVariant& argument)
{
  return m_root && QMetaObject::invokeMethod(m_root, function, Qt::AutoConnection, Q_ARG(QVariant, argument));
}

bool Controller::invokeView(const char* function, const QVariant& first, const QVariant& second)
{
  return m_root && QMetaObject::invokeMethod(m_root, function, Qt::AutoConnection, Q_ARG(QVariant, first),
                                             Q_ARG(QVariant, second));
}
