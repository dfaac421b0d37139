// The Start menu's target. The metronome keeps "setting.dat" and reads its
// click files in the folder it runs in, and Program Files is no place for
// that: it runs in the user's own %APPDATA%\Metronome instead. The installed
// click files are copied there once; clicks the user put there are never
// overwritten.

#include "FileService.h"
#include "Win32Text.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <string>
#include <system_error>

namespace {

const wchar_t* const clickFiles[] = {L"metro0.wav", L"metro1.wav"};

// Says what failed, on what, and the system's words for why.
int Fail(const std::wstring& what, const std::wstring& path, DWORD error)
{
    const std::string reason = std::error_code(static_cast<int>(error), platform::SystemErrors()).message();
    const std::wstring text = what + L"\n\n" + path + L"\n" + platform::WideFromUtf8(reason);
    MessageBoxW(nullptr, text.c_str(), L"メトロノーム", MB_OK | MB_ICONERROR);
    return 1;
}

// The folder this launcher stands in, where the program and the clicks were installed.
std::wstring InstallFolder()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(path.size() * 2);
    }
    return path.substr(0, path.find_last_of(L'\\'));
}

}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::wstring installed = InstallFolder();

    wchar_t* appData = nullptr;
    const HRESULT found = SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &appData);
    if (FAILED(found)) {
        CoTaskMemFree(appData);
        return Fail(L"ユーザーのフォルダーが見つかりませんでした。", L"%APPDATA%", static_cast<DWORD>(found));
    }
    const std::wstring folder = std::wstring(appData) + L"\\Metronome";
    CoTaskMemFree(appData);

    if (!CreateDirectoryW(folder.c_str(), nullptr)) {
        const DWORD error = GetLastError();
        const DWORD attributes = GetFileAttributesW(folder.c_str());
        // A file of that name is no folder either.
        if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES
            || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
            return Fail(L"フォルダーを作成できませんでした。", folder, error);
    }
    for (const wchar_t* click : clickFiles) {
        const std::wstring from = installed + L"\\" + click;
        const std::wstring to = folder + L"\\" + click;
        // Fails, leaving the user's file as it is, where one is there already.
        if (!CopyFileW(from.c_str(), to.c_str(), TRUE)) {
            const DWORD error = GetLastError();
            if (error != ERROR_FILE_EXISTS)
                return Fail(L"クリック音のファイルをコピーできませんでした。", to, error);
        }
    }

    const std::wstring program = installed + L"\\metronome.exe";
    // CreateProcessW may write into the command line.
    std::wstring commandLine = L"\"" + program + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(),
                        &startup, &process))
        return Fail(L"メトロノームを起動できませんでした。", program, GetLastError());
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
