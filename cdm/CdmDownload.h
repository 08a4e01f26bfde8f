#pragma once
// The decryption module's download: once per program start, on a low-priority thread of its own,
// the publisher's version list is read and, when it names a usable version newer than the newest
// installation, that version's archive is downloaded, unpacked into a temporary folder in the
// install folder and renamed into place as "<version>-win-x64" (see cdm/CdmInstall.h).
//
// What is trusted: only the publisher's two configured addresses, https (plain http only to a
// loopback host, for tests), with the certificate checked and each redirect (at most eight in a
// row) held to the transfer guard's rules (core/ReplyGuard.h: the same address check, never to a
// less secure scheme, never to a local network's literal address); the list (64 KiB) and the
// archive (64 MiB) are counted as they arrive and abandoned over their caps, and a refused
// redirect or a cap is what the failure line says; a version is exactly four dot-separated
// numbers, so nothing the server writes reaches a path or a URL but those numbers; the list and
// the archive must arrive whole with a 2xx status, the archive must unpack safely (cf.
// core/ZipExtractor.h) and hold the module as a regular file, or nothing is installed.
// Every failure logs one "Failed to update CDM: %s." warning and leaves the installed modules as
// they were.
//
// Threads: updateCdm runs on the calling thread, which it blocks: its network manager and event
// loops are its own, made and used there. startCdmUpdateThread may be called from any thread with
// an event loop (the GUI thread); nothing waits for the thread it starts (a build without usable
// addresses starts none and logs its failure line on the calling thread). No shared state.

#include <QString>

struct CdmDownloadService
{
  QString versionListBase;        // scheme and host of the download service, no trailing slash
  QString archiveBase;            // scheme and host of the download redirector, no trailing slash
  int stallTimeoutMs = 30000;     // a request that receives nothing for this long is abandoned
  int requestTimeoutMs = 600000;  // and one that has not finished after this long
};

// The build's publisher addresses (CMake cache variables DORV_CDM_SERVICE_URL and
// DORV_CDM_REDIRECTOR_URL); empty when the build has none, and then nothing is downloaded.
CdmDownloadService buildCdmDownloadService();

// One run against the build's addresses.
void updateCdm();
void updateCdm(const CdmDownloadService& service);

// Starts updateCdm() on a new thread of low priority, which deletes itself when done.
void startCdmUpdateThread();
