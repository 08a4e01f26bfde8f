#pragma once
// The program's command line: the options it accepts, parsed once at start.
//
// Threads: process runs once, on the constructing thread, before any other call. After that the
// parser is never changed, so isSet and value may be called from any thread without a lock.

#include <QCommandLineParser>
#include <QObject>
#include <QString>
#include <QStringList>

class QCoreApplication;

class CommandParser : public QObject
{
  Q_OBJECT
public:
  CommandParser();

  // Parses the application's arguments (the first is the program itself). An option the program
  // does not accept, or an option missing its value, prints the parser's message to stderr, logs
  // it and ends the process at once with exit code 1, without running static destructors.
  void process(const QCoreApplication& application);
  void process(const QStringList& arguments);
  // As process, but a command line that cannot be parsed only answers false and leaves every
  // option unset: for main, which reads one option before the store processes the command line
  // and reports its errors.
  bool parse(const QStringList& arguments);

  // False for every option until process has run.
  bool isSet(const QString& name) const;
  // The option's value when it is set, else the default.
  QString value(const QString& name, const QString& defaultValue = QString()) const;

private:
  QCommandLineParser m_parser;
  bool m_processed = false;
};
