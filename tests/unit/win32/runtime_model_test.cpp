// The in-memory Windows Runtime and the program module's resources, as the media-keys source
// meets them.

#include "platform/win32/ResourceModel.h"
#include "platform/win32/RuntimeHandles.h"
#include "platform/win32/RuntimeModel.h"

#include "unit/TestLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

DORV_GUARD_ERROR_LINES();

using win32::ComPtr;
using win32::HString;
using win32::RuntimeModel;

namespace
{
// Builds a runtime string. A failed set fails the test but still returns the string.
HString text(std::u16string_view value)
{
  HString string;
  EXPECT_EQ(string.set(value), S_OK);
  return string;
}

class RuntimeModelTest : public ::testing::Test
{
protected:
  // The model is reset first and its live counts recorded. TearDown compares against them, so an
  // object or string a test leaks shows up there.
  void SetUp() override
  {
    model().reset();
    m_objects = model().liveObjects();
    m_strings = model().liveStrings();
  }
  void TearDown() override
  {
    model().reset();
    EXPECT_EQ(model().liveObjects(), m_objects) << "every object goes with its last reference";
    EXPECT_EQ(model().liveStrings(), m_strings);
  }
  static RuntimeModel& model() { return RuntimeModel::instance(); }

  // Gets the Uri class's activation factory. If the class is not registered, the expectation fails
  // and the returned pointer is null.
  ComPtr<IUriRuntimeClassFactory> uriFactory()
  {
    ComPtr<IUriRuntimeClassFactory> factory;
    EXPECT_EQ(RoGetActivationFactory(text(RuntimeClass_Windows_Foundation_Uri).get(), IID_PPV_ARGS(factory.put())),
              S_OK);
    return factory;
  }

  int m_objects = 0;
  int m_strings = 0;
};

TEST_F(RuntimeModelTest, NoClassIsRegisteredUntilATestRegistersIt)
{
  ComPtr<ISystemMediaTransportControlsInterop> interop;
  const HString name = text(RuntimeClass_Windows_Media_SystemMediaTransportControls);
  // Before registerMediaClasses nothing is registered, and the out pointer stays null.
  EXPECT_EQ(RoGetActivationFactory(name.get(), IID_PPV_ARGS(interop.put())), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(interop);

  model().registerMediaClasses();
  EXPECT_EQ(RoGetActivationFactory(name.get(), IID_PPV_ARGS(interop.put())), S_OK);
  ComPtr<IUriRuntimeClassFactory> wrong;
  // The class is registered, but it does not offer this interface.
  EXPECT_EQ(RoGetActivationFactory(name.get(), IID_PPV_ARGS(wrong.put())), E_NOINTERFACE);

  // A scripted failure is spent by one call.
  model().failCall("RoGetActivationFactory", E_OUTOFMEMORY);
  EXPECT_EQ(RoGetActivationFactory(name.get(), IID_PPV_ARGS(interop.put())), E_OUTOFMEMORY);
  EXPECT_EQ(RoGetActivationFactory(name.get(), IID_PPV_ARGS(interop.put())), S_OK);
}

TEST_F(RuntimeModelTest, UrisParseResolveAndKeepTheQuestionMark)
{
  model().registerMediaClasses();
  const ComPtr<IUriRuntimeClassFactory> factory = uriFactory();
  ASSERT_TRUE(factory);

  ComPtr<IUriRuntimeClass> uri;
  ASSERT_EQ(factory->CreateUri(text(u"http://server:32400/library/parts/1/file.mkv?token=abc").get(), uri.put()), S_OK);
  HString value;
  ASSERT_EQ(uri->get_Query(value.put()), S_OK);
  // The query keeps its leading '?'.
  EXPECT_EQ(value.view(), u"?token=abc");
  INT32 port = 0;
  ASSERT_EQ(uri->get_Port(&port), S_OK);
  EXPECT_EQ(port, 32400);

  ASSERT_EQ(factory->CreateUri(text(u"https://host").get(), uri.put()), S_OK);
  ASSERT_EQ(uri->get_Port(&port), S_OK);
  EXPECT_EQ(port, 443) << "the scheme's default port";
  ASSERT_EQ(uri->get_AbsoluteUri(value.put()), S_OK);
  // An empty path becomes "/" in the absolute form.
  EXPECT_EQ(value.view(), u"https://host/");
  ASSERT_EQ(uri->get_Query(value.put()), S_OK);
  EXPECT_TRUE(value.view().empty());

  // A relative reference and a null string are both refused as the base of a Uri.
  EXPECT_EQ(factory->CreateUri(text(u"/relative/path").get(), uri.put()), E_INVALIDARG);
  EXPECT_EQ(factory->CreateUri(nullptr, uri.put()), E_INVALIDARG);

  ASSERT_EQ(factory->CreateWithRelativeUri(text(u"http://a:1/x/y?q=1").get(), text(u"//b/c.jpg").get(), uri.put()),
            S_OK);
  ASSERT_EQ(uri->get_AbsoluteUri(value.put()), S_OK);
  EXPECT_EQ(value.view(), u"http://b/c.jpg");
}

TEST_F(RuntimeModelTest, IconLookupPicksTheNearestSizeAndTheBytesComeThroughAStream)
{
  win32::ResourceModel::instance().reset();
  // Each entry is width, height, colour depth and the image bytes. Ids follow the list order from
  // 1, so id 4 is the 32-bit 128 px image with three bytes.
  win32::ResourceModel::instance().addIconGroup(
    "IDI_ICON1",
    {{16, 16, 32, {1}}, {256, 256, 32, {2, 2}}, {128, 128, 8, {3}}, {128, 128, 32, {4, 4, 4}}, {48, 48, 32, {5}}});
  const HRSRC group = FindResourceA(nullptr, "IDI_ICON1", RT_GROUP_ICON);
  ASSERT_TRUE(group);
  auto* directory = static_cast<PBYTE>(LockResource(LoadResource(nullptr, group)));
  // The group data is a GRPICONDIR header followed by one entry per image, five here.
  EXPECT_EQ(SizeofResource(nullptr, group), sizeof(GRPICONDIR) + 5 * sizeof(GRPICONDIRENTRY));
  // Two images are 128 px; the 32-bit one wins over the 8-bit one.
  const int id = LookupIconIdFromDirectoryEx(directory, TRUE, 128, 128, LR_DEFAULTCOLOR);
  EXPECT_EQ(id, 4) << "128 px in the deepest colour";
  // 200 is 56 from 256 and 72 from 128.
  EXPECT_EQ(LookupIconIdFromDirectoryEx(directory, TRUE, 200, 200, LR_DEFAULTCOLOR), 2) << "nearer to 256";
  const HRSRC icon = FindResourceA(nullptr, MAKEINTRESOURCEA(WORD(id)), RT_ICON);
  ASSERT_TRUE(icon);
  EXPECT_EQ(SizeofResource(nullptr, icon), 3u);
  EXPECT_FALSE(FindResourceA(nullptr, "IDI_OTHER", RT_GROUP_ICON));
  // A lookup that finds nothing leaves ERROR_RESOURCE_NAME_NOT_FOUND as the last error.
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_NAME_NOT_FOUND);

  model().registerMediaClasses();
  ComPtr<IInspectable> instance;
  ASSERT_EQ(
    RoActivateInstance(text(RuntimeClass_Windows_Storage_Streams_InMemoryRandomAccessStream).get(), instance.put()),
    S_OK);
  ComPtr<IRandomAccessStream> stream;
  ASSERT_EQ(instance.as(stream), S_OK);
  ComPtr<IStream> classic;
  // The classic stream is built over the runtime stream, so bytes written to one must show in the
  // other's size.
  ASSERT_EQ(CreateStreamOverRandomAccessStream(stream.get(), IID_PPV_ARGS(classic.put())), S_OK);
  const BYTE bytes[] = {9, 8, 7};
  ULONG written = 0;
  ASSERT_EQ(classic->Write(bytes, 3, &written), S_OK);
  UINT64 size = 0;
  ASSERT_EQ(stream->get_Size(&size), S_OK);
  EXPECT_EQ(size, 3u) << "the classic stream writes into the runtime stream";
  // Resources are reset again so this icon group does not remain for other tests.
  win32::ResourceModel::instance().reset();
}

// A handler that counts its calls and remembers the button and the thread.
class CountingHandler final : public IButtonPressedEventHandler
{
public:
  // Every interface request is refused. AddRef and Release only count, and never delete, since the
  // handler lives on the test's stack.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  DWORD AddRef() override { return DWORD(++references); }
  DWORD Release() override { return DWORD(--references); }
  // Records the calling thread and reads the button. Its HRESULT is what pressButton collects for
  // this handler.
  HRESULT Invoke(ISystemMediaTransportControls*, ISystemMediaTransportControlsButtonPressedEventArgs* args) override
  {
    thread = std::this_thread::get_id();
    return args->get_Button(&button);
  }
  // The count starts at 1 for the test's own reference.
  std::atomic<int> references{1};
  // Record is the starting value, so a press visibly changes it.
  SystemMediaTransportControlsButton button = SystemMediaTransportControlsButton_Record;
  std::thread::id thread;
};

TEST_F(RuntimeModelTest, PressesRunOnAThreadOfTheModelAndRemovalLetsTheHandlerGo)
{
  model().registerMediaClasses();
  // The model keeps controls by this handle value; a different value below has state of its own.
  const HWND window = reinterpret_cast<HWND>(0x1234);
  ComPtr<ISystemMediaTransportControlsInterop> interop;
  ASSERT_EQ(RoGetActivationFactory(text(RuntimeClass_Windows_Media_SystemMediaTransportControls).get(),
                                   IID_PPV_ARGS(interop.put())),
            S_OK);
  ComPtr<ISystemMediaTransportControls> controls;
  ASSERT_EQ(interop->GetForWindow(window, IID_PPV_ARGS(controls.put())), S_OK);

  CountingHandler handler;
  EventRegistrationToken token{};
  ASSERT_EQ(controls->add_ButtonPressed(&handler, &token), S_OK);
  EXPECT_NE(token.value, 0);
  // Registering the handler took one reference.
  EXPECT_EQ(handler.references, 2);

  // pressButton returns one HRESULT for each handler called. The handler runs on a thread other
  // than the test's.
  EXPECT_EQ(model().pressButton(window, SystemMediaTransportControlsButton_Pause), std::vector<HRESULT>{S_OK});
  EXPECT_EQ(handler.button, SystemMediaTransportControlsButton_Pause);
  EXPECT_NE(handler.thread, std::this_thread::get_id());
  model().failCall("ISystemMediaTransportControlsButtonPressedEventArgs::get_Button", E_FAIL);
  // The failure injected into get_Button comes back through Invoke as that handler's result.
  EXPECT_EQ(model().pressButton(window, SystemMediaTransportControlsButton_Play), std::vector<HRESULT>{E_FAIL});

  ASSERT_EQ(controls->put_IsEnabled(TRUE), S_OK);
  EXPECT_TRUE(model().controls(window).enabled);
  EXPECT_FALSE(model().controls(reinterpret_cast<HWND>(0x9999)).enabled) << "state is per window";

  ASSERT_EQ(controls->remove_ButtonPressed(token), S_OK);
  // Removal released its reference, and afterwards a press reaches no handler.
  EXPECT_EQ(handler.references, 1);
  EXPECT_TRUE(model().pressButton(window, SystemMediaTransportControlsButton_Play).empty());
  const std::vector<win32::RuntimeCall> calls = model().callsOf(window);
  ASSERT_FALSE(calls.empty());
  // The model logs calls per window. The last one is the removal, carrying the token's value.
  EXPECT_EQ(calls.back().text(), "remove_ButtonPressed(" + std::to_string(token.value) + ")");
}
}  // namespace
