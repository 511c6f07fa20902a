# Writes the launcher's menu entry (a freedesktop.org desktop entry) that starts EXEC.
#   cmake -DEXEC=/path/to/QuillmoorLauncher.app/Contents/MacOS/quillmoor-launcher
#         -DOUTPUT=/path/to/share/applications/quillmoor-launcher.desktop -P desktop_entry.cmake
if(NOT EXEC OR NOT OUTPUT)
  message(FATAL_ERROR "EXEC and OUTPUT are required")
endif()

# Exec takes the program quoted: inside the quotes ", `, $ and \ are escaped with a
# backslash, and then every backslash is doubled as in any value; % is doubled too.
string(REPLACE "\\" "\\\\" quoted "${EXEC}")
string(REPLACE "\"" "\\\"" quoted "${quoted}")
string(REPLACE "`" "\\`" quoted "${quoted}")
string(REPLACE "$" "\\$" quoted "${quoted}")
string(REPLACE "\\" "\\\\" quoted "${quoted}")
string(REPLACE "%" "%%" quoted "${quoted}")
string(REPLACE "\\" "\\\\" plain "${EXEC}")

file(WRITE "${OUTPUT}" "[Desktop Entry]
Type=Application
Version=1.0
Name=Quillmoor
Name[ru]=Quillmoor
GenericName=Game launcher
GenericName[ru]=Лаунчер игры
Comment=Keeps Quillmoor up to date and starts it
Comment[ru]=Обновляет Quillmoor и запускает игру
Exec=\"${quoted}\"
TryExec=${plain}
Icon=quillmoor-launcher
Terminal=false
Categories=Game;
Keywords=game;launcher;update;play;Quillmoor;
Keywords[ru]=игра;лаунчер;обновление;играть;Квиллмур;Quillmoor;
StartupWMClass=quillmoor-launcher
")
