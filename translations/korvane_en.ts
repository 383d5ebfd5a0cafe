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
    <name>dlgSegmentFiles</name>
    <message>
        <source>每个片段制作成单独的文件</source>
        <translation>Each Segment as a File of Its Own</translation>
    </message>
    <message>
        <source>保存到文件夹(&amp;F)：</source>
        <translation>Save in &amp;folder:</translation>
    </message>
    <message>
        <source>浏览(&amp;B)...</source>
        <translation>&amp;Browse...</translation>
    </message>
    <message>
        <source>文件名模板(&amp;N)：{project} 是工程名，{nn} 是片段编号，{source} 是片段的源文件名；扩展名自动加上。</source>
        <translation>File &amp;name template: {project} is the project&apos;s name, {nn} the segment&apos;s number, {source} the name of the segment&apos;s source; the extension is added.</translation>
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
    <message>
        <source>名称</source>
        <translation>Name</translation>
    </message>
    <message>
        <source>每个片段一个章节</source>
        <translation>A Chapter per Segment</translation>
    </message>
    <message>
        <source>每个片段制作成单独的文件(&amp;G)...</source>
        <translation>Each Se&amp;gment as a File of Its Own...</translation>
    </message>
    <message>
        <source>检查接缝</source>
        <translation>Check Seams</translation>
    </message>
    <message>
        <source>Ctrl+Shift+P</source>
        <translation>Ctrl+Shift+P</translation>
    </message>
    <message>
        <source>Ctrl+K</source>
        <translation>Ctrl+K</translation>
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
    <message>
        <source>无法把章节的选择保存到 %1；它在 Korvane 关闭之前有效。</source>
        <translation>The chapter choice cannot be saved to %1; it holds until Korvane is closed.</translation>
    </message>
    <message>
        <source>制作的视频在每个片段的开始处有一个章节，标题是片段的名称。</source>
        <translation>The video made has a chapter at the start of each segment, titled with the segment&apos;s name.</translation>
    </message>
    <message>
        <source>另外还有 %1 个。</source>
        <translation>And %1 more.</translation>
    </message>
    <message>
        <source>文件夹 %1 里已经有 %2 个同名的文件：

%3

要用新制作的文件替换它们吗？</source>
        <translation>The folder %1 already holds %2 files of these names:

%3

Do you want to replace them with the new files?</translation>
    </message>
    <message>
        <source>替换</source>
        <translation>Replace</translation>
    </message>
    <message>
        <source>制作一个短文件，含每个接缝前后各 %1 秒，剪切方式与制作视频完全相同，并在预览中播放。</source>
        <translation>Makes a short file holding %1 s either side of every seam, cut exactly as Produce cuts there, and plays it in the preview.</translation>
    </message>
    <message>
        <source>检查接缝只能使用内置引擎：MEncoder 在关键帧处剪切，它制作的视频的接缝与检查文件的不同。请在“编辑 → 制作引擎”中选择内置引擎。</source>
        <translation>Check Seams needs the built-in engine: MEncoder cuts at keyframes, so the seams of the video it makes differ from those of the reel. Choose the built-in engine in Edit → Production Engine.</translation>
    </message>
    <message>
        <source>无法检查接缝：以下片段的文件找不到了。请先用“编辑 → 定位文件”找到它们，或移除这些片段。</source>
        <translation>Cannot check the seams: the files of these segments cannot be found. Locate them first with Edit → Locate File, or remove those segments.</translation>
    </message>
    <message>
        <source>无法制作接缝检查文件。</source>
        <translation>The seam reel could not be made.</translation>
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
    <message>
        <source>%1 - 检查接缝</source>
        <translation>%1 - Check Seams</translation>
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
    <name>korvane::SeamReel</name>
    <message>
        <source>检查接缝需要至少两个片段：只有一个片段的视频没有接缝。</source>
        <translation>Checking seams needs at least two segments: a video of one segment has no seam.</translation>
    </message>
    <message>
        <source>接缝两侧的秒数必须大于 0。</source>
        <translation>The seconds either side of a seam must be more than 0.</translation>
    </message>
    <message>
        <source>无法在临时文件夹 %1 中创建接缝检查文件。</source>
        <translation>Cannot create the seam reel in the temporary folder %1.</translation>
    </message>
    <message>
        <source>正在制作接缝检查文件：1 个接缝，两侧各 %1 秒。</source>
        <translation>Making the seam reel: 1 seam, %1 s either side.</translation>
    </message>
    <message>
        <source>正在制作接缝检查文件：%1 个接缝，两侧各 %2 秒。</source>
        <translation>Making the seam reel: %1 seams, %2 s either side.</translation>
    </message>
    <message>
        <source>检查文件第 %1 段：片段 %2，从 %3 起 %4。</source>
        <translation>Reel part %1: segment %2, %4 from %3.</translation>
    </message>
    <message>
        <source>接缝检查文件没有写成：%1</source>
        <translation>The seam reel was not written: %1</translation>
    </message>
</context>
<context>
    <name>korvane::SegmentChapters</name>
    <message>
        <source>第 %1 部分</source>
        <translation>Segment %1</translation>
    </message>
    <message>
        <source>只有内置引擎能为每个片段写入章节；MEncoder 引擎不写章节。</source>
        <translation>Only the built-in engine writes a chapter per segment; the MEncoder engine writes no chapters.</translation>
    </message>
    <message>
        <source>AVI 文件没有章节，所以不能为每个片段写入章节。</source>
        <translation>AVI files have no chapters, so no chapter per segment can be written.</translation>
    </message>
    <message>
        <source>MPEG 节目流文件没有章节，所以不能为每个片段写入章节。</source>
        <translation>MPEG program stream files have no chapters, so no chapter per segment can be written.</translation>
    </message>
    <message>
        <source>MPEG-TS 文件没有章节，所以不能为每个片段写入章节。</source>
        <translation>MPEG-TS files have no chapters, so no chapter per segment can be written.</translation>
    </message>
</context>
<context>
    <name>korvane::SegmentFiles</name>
    <message>
        <source>文件名模板里的 {%1} 不认识；可以用的是 {project}（工程名）、{nn}（片段编号）和 {source}（片段的源文件名）。</source>
        <translation>The file name template&apos;s {%1} is not known; it can use {project} (the project&apos;s name), {nn} (the segment&apos;s number) and {source} (the name of the segment&apos;s source).</translation>
    </message>
    <message>
        <source>文件名模板“%1”给第 %2 个片段的文件名是空的。</source>
        <translation>The file name template &quot;%1&quot; gives segment %2 an empty file name.</translation>
    </message>
    <message>
        <source>文件名模板“%1”给第 %2 个和第 %3 个片段同一个文件名 %4；请在模板里加上 {nn}。</source>
        <translation>The file name template &quot;%1&quot; gives segments %2 and %3 the same file name, %4; add {nn} to the template.</translation>
    </message>
    <message>
        <source>还没有写好任何文件。</source>
        <translation>No file has been written yet.</translation>
    </message>
    <message>
        <source>已写好的 %1 个文件留在文件夹里，前 %2 个是：
%3</source>
        <translation>The %1 files written stay in the folder; the first %2 are:
%3</translation>
    </message>
    <message>
        <source>已写好的 %1 个文件留在文件夹里：
%2</source>
        <translation>The %1 files written stay in the folder:
%2</translation>
    </message>
    <message>
        <source>文件夹 %1 不存在。</source>
        <translation>The folder %1 does not exist.</translation>
    </message>
    <message>
        <source>%1 不是文件夹。</source>
        <translation>%1 is not a folder.</translation>
    </message>
    <message>
        <source>第 %1 个片段的文件 %2 是一个文件夹；请换一个文件夹或文件名模板。</source>
        <translation>The file of segment %1, %2, is a folder; choose another folder or file name template.</translation>
    </message>
    <message>
        <source>第 %1 个片段的文件 %2 就是打开的工程文件；请换一个文件夹或文件名模板。</source>
        <translation>The file of segment %1, %2, is the open project file; choose another folder or file name template.</translation>
    </message>
    <message>
        <source>第 %1 个片段的文件 %2 就是第 %3 个片段的源文件；请换一个文件夹或文件名模板。</source>
        <translation>The file of segment %1, %2, is the source of segment %3; choose another folder or file name template.</translation>
    </message>
    <message>
        <source>文件夹 %1 里已经有这些文件，没有替换它们，也没有写任何文件：
%2</source>
        <translation>The folder %1 already holds these files; they were not replaced, and no file was written:
%2</translation>
    </message>
    <message>
        <source>正在把 %1 个片段分别制作成文件，请稍候……</source>
        <translation>Making %1 Segments into Files of Their Own, Please Wait...</translation>
    </message>
    <message>
        <source>工程里没有片段。</source>
        <translation>The project has no segments.</translation>
    </message>
    <message>
        <source>第 %1 个片段（共 %2 个）没有制作成文件 %3：%4</source>
        <translation>Segment %1 of %2 was not made into the file %3: %4</translation>
    </message>
    <message>
        <source>第 %1 个片段的文件 %2 在制作期间出现了，没有替换它。</source>
        <translation>The file of segment %1, %2, appeared during the production; it was not replaced.</translation>
    </message>
    <message>
        <source>片段 %1/%2：%3</source>
        <translation>Segment %1 of %2: %3</translation>
    </message>
    <message>
        <source>%1 个文件写好了，在文件夹 %2 里。</source>
        <translation>%1 files were written, in the folder %2.</translation>
    </message>
    <message>
        <source>第 %1 个片段的文件 %2：%3</source>
        <translation>The file of segment %1, %2: %3</translation>
    </message>
</context>
<context>
    <name>korvane::SegmentFilesForm</name>
    <message>
        <source>请填写文件名模板。</source>
        <translation>Fill in a file name template.</translation>
    </message>
    <message>
        <source>文件名：%1</source>
        <translation>File names: %1</translation>
    </message>
    <message>
        <source>请填写文件夹的完整路径，从 / 开始。</source>
        <translation>Fill in the folder&apos;s whole path, starting with /.</translation>
    </message>
    <message>
        <source>文件名：%1、%2</source>
        <translation>File names: %1, %2</translation>
    </message>
    <message>
        <source>文件名：%1、%2 … %3</source>
        <translation>File names: %1, %2 ... %3</translation>
    </message>
</context>
<context>
    <name>korvane::TrackBar</name>
    <message>
        <source>关键帧太密，无法逐个显示</source>
        <translation>keyframes too dense to show</translation>
    </message>
    <message>
        <source>绿色标记是接缝检查文件中各个接缝的位置。</source>
        <translation>The green marks are the seams of the seam reel.</translation>
    </message>
</context>
</TS>
