<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>dlgInfo</name>
    <message>
        <source>添加文件</source>
        <translation>Add Files</translation>
    </message>
    <message>
        <source>正在添加文件...</source>
        <translation>Adding files...</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
</context>
<context>
    <name>frmAbout</name>
    <message>
        <source>关于</source>
        <translation>About</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
    <message>
        <source>自由软件，按 GNU GPL 第 3 版或（由你选择）任何更新的版本发布。</source>
        <translation>Free software under the GNU GPL, version 3 or (at your option) any later version.</translation>
    </message>
    <message>
        <source>从多种格式的视频（AVI、MPEG、MP4、MOV、Matroska、WebM、MPEG-TS）中剪出片段，合并成一个文件：用内置引擎精确到帧，或通过 MEncoder 程序。</source>
        <translation>Cuts segments out of videos of many formats (AVI, MPEG, MP4, MOV, Matroska, WebM, MPEG-TS) and joins them into one file: frame-exact with the built-in engine, or through the MEncoder program.</translation>
    </message>
</context>
<context>
    <name>frmMain</name>
    <message>
        <source>Korvane</source>
        <translation>Korvane</translation>
    </message>
    <message>
        <source>点击或输入到编辑视频</source>
        <translation>Click or press Enter to edit the video</translation>
    </message>
    <message>
        <source>文件</source>
        <translation>File</translation>
    </message>
    <message>
        <source>分辨率</source>
        <translation>Resolution</translation>
    </message>
    <message>
        <source>长度</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>新增文件部分</source>
        <translation>Add Whole Files</translation>
    </message>
    <message>
        <source>点击或输入编辑</source>
        <translation>Click or press Enter to edit</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>期间</source>
        <translation>Duration</translation>
    </message>
    <message>
        <source>总段: 0</source>
        <translation>Total segments: 0</translation>
    </message>
    <message>
        <source>信息:</source>
        <translation>Info:</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>文件(&amp;F)</source>
        <translation>&amp;File</translation>
    </message>
    <message>
        <source>编辑(&amp;E)</source>
        <translation>&amp;Edit</translation>
    </message>
    <message>
        <source>制作引擎</source>
        <translation>Production Engine</translation>
    </message>
    <message>
        <source>帮助(&amp;H)</source>
        <translation>&amp;Help</translation>
    </message>
    <message>
        <source>新建工程(&amp;N)</source>
        <translation>&amp;New Project</translation>
    </message>
    <message>
        <source>Ctrl+N</source>
        <translation>Ctrl+N</translation>
    </message>
    <message>
        <source>打开工程(&amp;O)...</source>
        <translation>&amp;Open Project...</translation>
    </message>
    <message>
        <source>Ctrl+O</source>
        <translation>Ctrl+O</translation>
    </message>
    <message>
        <source>保存工程(&amp;S)</source>
        <translation>&amp;Save Project</translation>
    </message>
    <message>
        <source>Ctrl+S</source>
        <translation>Ctrl+S</translation>
    </message>
    <message>
        <source>保存为(&amp;A)...</source>
        <translation>Save &amp;As...</translation>
    </message>
    <message>
        <source>Ctrl+Shift+S</source>
        <translation>Ctrl+Shift+S</translation>
    </message>
    <message>
        <source>添加视频文件(&amp;D)...</source>
        <translation>A&amp;dd Video Files...</translation>
    </message>
    <message>
        <source>Ctrl+F</source>
        <translation>Ctrl+F</translation>
    </message>
    <message>
        <source>制作视频</source>
        <translation>Produce Video</translation>
    </message>
    <message>
        <source>Ctrl+P</source>
        <translation>Ctrl+P</translation>
    </message>
    <message>
        <source>退出(&amp;X)</source>
        <translation>E&amp;xit</translation>
    </message>
    <message>
        <source>移除文件</source>
        <translation>Remove</translation>
    </message>
    <message>
        <source>Del</source>
        <translation>Del</translation>
    </message>
    <message>
        <source>清除列表</source>
        <translation>Clear List</translation>
    </message>
    <message>
        <source>Ctrl+Del</source>
        <translation>Ctrl+Del</translation>
    </message>
    <message>
        <source>全选</source>
        <translation>Select All</translation>
    </message>
    <message>
        <source>Ctrl+A</source>
        <translation>Ctrl+A</translation>
    </message>
    <message>
        <source>副项目文件</source>
        <translation>Associate Project Files</translation>
    </message>
    <message>
        <source>MEncoder</source>
        <translation>MEncoder</translation>
    </message>
    <message>
        <source>内置引擎（帧精确）</source>
        <translation>Built-in Engine (Frame-Exact)</translation>
    </message>
    <message>
        <source>关于(&amp;A)...</source>
        <translation>&amp;About...</translation>
    </message>
    <message>
        <source>定位文件(&amp;L)...</source>
        <translation>&amp;Locate File...</translation>
    </message>
    <message>
        <source>播放列表:</source>
        <translation>Playlist:</translation>
    </message>
    <message>
        <source>包括部分:</source>
        <translation>Included segments:</translation>
    </message>
</context>
<context>
    <name>frmPrev</name>
    <message>
        <source>视频编辑</source>
        <translation>Video Editing</translation>
    </message>
    <message>
        <source>文件:</source>
        <translation>File:</translation>
    </message>
    <message>
        <source>第一个</source>
        <translation>First</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>暂停</source>
        <translation>Pause</translation>
    </message>
    <message>
        <source>上一次</source>
        <translation>Last</translation>
    </message>
    <message>
        <source>&lt;&lt;-</source>
        <translation>&lt;&lt;-</translation>
    </message>
    <message>
        <source>延迟一秒(ctrl + Up)</source>
        <translation>Back one second (ctrl + Up)</translation>
    </message>
    <message>
        <source>&lt;-</source>
        <translation>&lt;-</translation>
    </message>
    <message>
        <source>后退 (ctrl + Left)</source>
        <translation>Back (ctrl + Left)</translation>
    </message>
    <message>
        <source>-&gt;</source>
        <translation>-&gt;</translation>
    </message>
    <message>
        <source>向前 (ctrl + Right)</source>
        <translation>Forward (ctrl + Right)</translation>
    </message>
    <message>
        <source>-&gt;&gt;</source>
        <translation>-&gt;&gt;</translation>
    </message>
    <message>
        <source>前进一秒 (ctrl+Down)</source>
        <translation>Forward one second (ctrl+Down)</translation>
    </message>
    <message>
        <source>&lt;K</source>
        <translation>&lt;K</translation>
    </message>
    <message>
        <source>上一个关键帧 (ctrl + PageUp)</source>
        <translation>Previous keyframe (ctrl + PageUp)</translation>
    </message>
    <message>
        <source>&lt;|</source>
        <translation>&lt;|</translation>
    </message>
    <message>
        <source>上一帧 (ctrl + ,)</source>
        <translation>Previous frame (ctrl + ,)</translation>
    </message>
    <message>
        <source>|&gt;</source>
        <translation>|&gt;</translation>
    </message>
    <message>
        <source>下一帧 (ctrl + .)</source>
        <translation>Next frame (ctrl + .)</translation>
    </message>
    <message>
        <source>K&gt;</source>
        <translation>K&gt;</translation>
    </message>
    <message>
        <source>下一个关键帧 (ctrl + PageDown)</source>
        <translation>Next keyframe (ctrl + PageDown)</translation>
    </message>
    <message>
        <source>对齐关键帧</source>
        <translation>Align to Keyframes</translation>
    </message>
    <message>
        <source>所选内容</source>
        <translation>Selection</translation>
    </message>
    <message>
        <source>开始:</source>
        <translation>Start:</translation>
    </message>
    <message>
        <source>按下 ENTER 查找</source>
        <translation>Press ENTER to seek</translation>
    </message>
    <message>
        <source>S</source>
        <translation>S</translation>
    </message>
    <message>
        <source>设置现在的开始位置 (ctrl + [)</source>
        <translation>Set the start at the current position (ctrl + [)</translation>
    </message>
    <message>
        <source>结束:</source>
        <translation>End:</translation>
    </message>
    <message>
        <source>E</source>
        <translation>E</translation>
    </message>
    <message>
        <source>设置现在的结束位置(ctrl + ])</source>
        <translation>Set the end at the current position (ctrl + ])</translation>
    </message>
    <message>
        <source>新增部分</source>
        <translation>Add Segment</translation>
    </message>
    <message>
        <source>捕捉画面</source>
        <translation>Capture Picture</translation>
    </message>
    <message>
        <source>对齐关键帧：开始标记退到它之前的关键帧，结束标记进到它之后的关键帧</source>
        <translation>Align to keyframes: the start mark back to a keyframe, the end mark forward to one</translation>
    </message>
</context>
<context>
    <name>korvane::MainForm</name>
    <message>
        <source>支持的文件格式(*.avi, *.mpg)</source>
        <translation>Supported Files (*.avi, *.mpg)</translation>
    </message>
    <message>
        <source>AVI 文件 (*.avi)</source>
        <translation>AVI Files (*.avi)</translation>
    </message>
    <message>
        <source>撤销</source>
        <translation>Undo</translation>
    </message>
    <message>
        <source>重做</source>
        <translation>Redo</translation>
    </message>
    <message>
        <source>找不到 MEncoder：程序所在的文件夹和 PATH 里都没有 mencoder，用 MEncoder 引擎无法制作视频。

内置引擎（帧精确）不需要 MEncoder。改用内置引擎吗？</source>
        <translation>MEncoder cannot be found: there is no mencoder in the program&apos;s folder or on PATH, so the MEncoder engine cannot produce videos.

The built-in engine (frame-exact) needs no MEncoder. Use the built-in engine instead?</translation>
    </message>
    <message>
        <source>改用内置引擎</source>
        <translation>Use the Built-in Engine</translation>
    </message>
    <message>
        <source>以下文件找不到了。它们的行已保留，标为缺失；选中一行后用“编辑 → 定位文件”找到它的新位置。</source>
        <translation>These files cannot be found. Their rows are kept and marked as missing; select one and use Edit → Locate File to show where it is now.</translation>
    </message>
    <message>
        <source>找不到文件：%1</source>
        <translation>File not found: %1</translation>
    </message>
    <message>
        <source>……另有 %1 个文件</source>
        <translation>… and %1 more files</translation>
    </message>
    <message>
        <source>所有文件</source>
        <translation>All Files</translation>
    </message>
    <message>
        <source>无法制作视频：以下片段的文件找不到了。请先用“编辑 → 定位文件”找到它们，或移除这些片段。</source>
        <translation>Cannot produce the video: the files of these segments cannot be found. Locate them first with Edit → Locate File, or remove those segments.</translation>
    </message>
    <message>
        <source>无法写入未保存工程的恢复副本：%1
请尽快保存工程。</source>
        <translation>Cannot write the recovery copy of the unsaved project: %1
Please save the project soon.</translation>
    </message>
    <message>
        <source>找到一份未保存工程的恢复副本（%1，写于 %2），可能是程序上次没有正常结束。
要恢复它吗？选“否”将删除这份副本，选“取消”留到下次启动时再问。</source>
        <translation>A recovery copy of an unsaved project was found (%1, written %2); Korvane may not have ended normally last time.
Restore it? No deletes the copy; Cancel asks again at the next start.</translation>
    </message>
    <message>
        <source>无法把引擎的选择保存到 %1；它在 Korvane 关闭之前有效。</source>
        <translation>Cannot save the engine choice in %1; it holds until Korvane is closed.</translation>
    </message>
    <message>
        <source>这些文件不是本程序能剪切的视频类型，未添加：
%1</source>
        <translation>These files are not of a video type this program can cut and were not added:
%1</translation>
    </message>
    <message>
        <source>MEncoder 只能剪切 AVI 和 MPEG-1 文件，无法剪切：
%1

改用内置引擎并添加这些文件吗？选“否”则不添加它们。</source>
        <translation>MEncoder cuts only AVI and MPEG-1 files; it cannot cut:
%1

Switch to the built-in engine and add these files? No leaves them out.</translation>
    </message>
    <message>
        <source>找不到工程文件 %1：它已被移走或删除。已把它从最近的工程中移除。</source>
        <translation>The project file %1 cannot be found: it has been moved or deleted. It has been taken off the recent projects.</translation>
    </message>
    <message>
        <source>无法把最近的工程和上次使用的文件夹保存到 %1；它们在 Korvane 关闭之后不会保留。</source>
        <translation>The recent projects and the folders used last cannot be saved to %1; they will not be kept after Korvane closes.</translation>
    </message>
    <message>
        <source>在文件夹中显示</source>
        <translation>Show in Folder</translation>
    </message>
    <message>
        <source>打开视频所在的文件夹。</source>
        <translation>Opens the folder that holds the video.</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>用桌面的默认播放器播放这个视频。</source>
        <translation>Plays the video with the desktop&apos;s default player.</translation>
    </message>
    <message>
        <source>找不到制作出的视频 %1：它在制作之后被移走或删除了。</source>
        <translation>The video produced, %1, cannot be found: it has been moved or deleted since it was made.</translation>
    </message>
</context>
<context>
    <name>korvane::OpenProject</name>
    <message>
        <source>第 %1 行第 %2 个字段（%3）“%4”不是时间码。</source>
        <translation>Line %1, field %2 (%3): “%4” is not a time code.</translation>
    </message>
    <message>
        <source>长度</source>
        <translation>Length</translation>
    </message>
    <message>
        <source>开始</source>
        <translation>Start</translation>
    </message>
    <message>
        <source>期间</source>
        <translation>Duration</translation>
    </message>
</context>
<context>
    <name>korvane::OsError</name>
    <message>
        <source>OS 函数调用失败</source>
        <translation>An operating system call failed</translation>
    </message>
    <message>
        <source>系统错误，代码：%1.</source>
        <translation>System error, code: %1.</translation>
    </message>
</context>
<context>
    <name>korvane::PlanText</name>
    <message>
        <source>第 %1 部分：%2</source>
        <translation>Segment %1: %2</translation>
    </message>
    <message>
        <source>内置引擎</source>
        <translation>Built-in engine</translation>
    </message>
    <message>
        <source>精确</source>
        <translation>exact</translation>
    </message>
    <message>
        <source>从 %1 开始（关键帧，比标记早 %2 秒）</source>
        <translation>starts at %1 (keyframe, %2 s before the mark)</translation>
    </message>
    <message>
        <source>不精确，从 %1 开始</source>
        <translation>not exact, starts at %1</translation>
    </message>
    <message>
        <source>%1：%2；%3</source>
        <translation>%1: %2; %3</translation>
    </message>
    <message>
        <source>%1（%2）</source>
        <translation>%1 (%2)</translation>
    </message>
    <message>
        <source>%1：无法制订计划。%2</source>
        <translation>%1: no plan. %2</translation>
    </message>
    <message>
        <source>重编码 1 帧，复制 %1 帧</source>
        <translation>1 frame re-encoded, %1 copied</translation>
    </message>
    <message>
        <source>重编码 %1 帧，复制 %2 帧</source>
        <translation>%1 frames re-encoded, %2 copied</translation>
    </message>
    <message>
        <source>复制 1 帧</source>
        <translation>1 frame copied</translation>
    </message>
    <message>
        <source>复制 %1 帧</source>
        <translation>%1 frames copied</translation>
    </message>
</context>
<context>
    <name>korvane::PrevForm</name>
    <message>
        <source>Bitmap 文件 (*.bmp)</source>
        <translation>Bitmap Files (*.bmp)</translation>
    </message>
    <message>
        <source>关键帧</source>
        <translation>key</translation>
    </message>
    <message>
        <source>%1，关键帧</source>
        <translation>%1, key</translation>
    </message>
</context>
<context>
    <name>korvane::Production</name>
    <message>
        <source>支持的文件格式(%1)</source>
        <translation>Supported Files (%1)</translation>
    </message>
    <message>
        <source>AVI 文件 (*.avi)</source>
        <translation>AVI Files (*.avi)</translation>
    </message>
</context>
<context>
    <name>korvane::ProjectFile</name>
    <message>
        <source>文件名“%1”含有换行符，工程文件无法保存这样的名字。</source>
        <translation>The file name &quot;%1&quot; holds a line break, which a project file cannot store.</translation>
    </message>
</context>
<context>
    <name>korvane::TrackBar</name>
    <message>
        <source>关键帧太密，无法逐个显示</source>
        <translation>keyframes too dense to show</translation>
    </message>
</context>
</TS>
