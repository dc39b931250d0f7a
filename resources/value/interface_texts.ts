<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<!-- The interface texts in both languages: <translation> holds the Chinese text, <extra-en_US>
     the English one. The build writes en_US.ts and zh_CN.ts from this file and compiles them
     with lrelease into en_US.qm and zh_CN.qm. Keep one element per line: the build reads it
     line by line. -->
<TS version="2.1" language="zh_CN" sourcelanguage="en_US">
<context>
    <name>GlimmerDialog</name>
    <message>
        <source>STRING_APP_NAME</source>
        <translation>PCLumacast</translation>
        <extra-en_US>Lumacast</extra-en_US>
    </message>
    <message>
        <source>STRING_APP_NAME_TITLE</source>
        <translation>Orbit魔盒-Lumacast</translation>
        <extra-en_US>Orbit Box - Lumacast</extra-en_US>
    </message>
    <message>
        <source>STRING_INPUT_HINT</source>
        <translation>请输入连接码</translation>
        <extra-en_US>Enter The Projection Code</extra-en_US>
    </message>
    <message>
        <source>STRING_NORMAL</source>
        <translation>桌面投屏</translation>
        <extra-en_US>Desktop</extra-en_US>
    </message>
    <message>
        <source>STRING_NO_STREAM</source>
        <translation>文档投屏</translation>
        <extra-en_US>Document</extra-en_US>
    </message>
    <message>
        <source>STRING_NORMAL_PROJECTION</source>
        <translation>桌面投屏</translation>
        <extra-en_US>Desktop Projection</extra-en_US>
    </message>
    <message>
        <source>STRING_NO_STREAM_PROJECTION</source>
        <translation>文档投屏</translation>
        <extra-en_US>Document Projection</extra-en_US>
    </message>
    <message>
        <source>STRING_STOP_PROJECTION</source>
        <translation>断开</translation>
        <extra-en_US>Disconnect</extra-en_US>
    </message>
    <message>
        <source>STRING_CHOOSE_FILE</source>
        <translation>+选择文档</translation>
        <extra-en_US>+Choose Document</extra-en_US>
    </message>
    <message>
        <source>STRING_DOCUMENT_CHOOSE</source>
        <translation>请选择文档</translation>
        <extra-en_US>Choose Document</extra-en_US>
    </message>
    <message>
        <source>STRING_DOCUMENT_ALREADY_CHOOSE</source>
        <translation>文档已选择:</translation>
        <extra-en_US>Document has been choosed:</extra-en_US>
    </message>
    <message>
        <source>STRING_DOCUMENT_SIZE_TOO_LARGE</source>
        <translation>暂不支持超过15M的文档</translation>
        <extra-en_US>Not support more than 15M documents</extra-en_US>
    </message>
    <message>
        <source>STRING_DOCUMENT_IS_UNDER_PROCESS</source>
        <translation>文档正在处理中:</translation>
        <extra-en_US>Document is under processing: </extra-en_US>
    </message>
    <message>
        <source>STRING_MAKING_SLIDES</source>
        <translation>正在制作文档的幻灯片...</translation>
        <extra-en_US>Making the slides of the document...</extra-en_US>
    </message>
    <message>
        <source>STRING_MAKING_SLIDES_COUNT</source>
        <translation>正在制作文档的幻灯片:%1 / %2</translation>
        <extra-en_US>Making the slides of the document: %1 of %2</extra-en_US>
    </message>
    <message>
        <source>STRING_TRANSFER_FILE_OK</source>
        <translation>文档转换成功</translation>
        <extra-en_US>Document transfer success</extra-en_US>
    </message>
    <message>
        <source>STRING_TRANSFER_FILE_FAILED</source>
        <translation>文档转换失败</translation>
        <extra-en_US>Document transfer failed</extra-en_US>
    </message>
    <message>
        <source>STRING_PROCESS_FILE_FAILED</source>
        <translation>文档处理失败</translation>
        <extra-en_US>Document process failed</extra-en_US>
    </message>
    <message>
        <source>STRING_NO_CHOOSE_FILE</source>
        <translation>请选择文档</translation>
        <extra-en_US>One document should be choosed</extra-en_US>
    </message>
    <message>
        <source>STRING_IS_UNDER_CONNECTING</source>
        <translation>正在连接...</translation>
        <extra-en_US>Connecting...</extra-en_US>
    </message>
    <message>
        <source>STRING_PROJECTION_VERFCODE_FORMAT_WRONG</source>
        <translation>输入码长度为5位</translation>
        <extra-en_US>Code len is 5!</extra-en_US>
    </message>
    <message>
        <source>STRING_PROJECTION_VERFCODE_SAME</source>
        <translation>请不要输入重复投屏码</translation>
        <extra-en_US>Don't enter the same code</extra-en_US>
    </message>
    <message>
        <source>STRING_PROJECTION_FAIED</source>
        <translation>投屏失败</translation>
        <extra-en_US>Projection failed</extra-en_US>
    </message>
    <message>
        <source>STRING_PROJECTION_FAILED_NO_TV_FOUND</source>
        <translation>无法找到目标TV</translation>
        <extra-en_US>No TV found!</extra-en_US>
    </message>
    <message>
        <source>STRING_PROJECTION_FAILED_TV_REJECTION</source>
        <translation>目标TV拒绝投屏</translation>
        <extra-en_US>Projection is rejected!</extra-en_US>
    </message>
    <message>
        <source>STRING_PROJECTION_FAILED_TV_BUSY</source>
        <translation>目标TV正被其他PC投屏</translation>
        <extra-en_US>TV is used by other pc</extra-en_US>
    </message>
</context>
<context>
    <name>NoStreamProjectionDialog</name>
    <message>
        <source>STRING_PRE_PAGE</source>
        <translation>上一页</translation>
        <extra-en_US>Pre Page</extra-en_US>
    </message>
    <message>
        <source>STRING_NEXT_PAGE</source>
        <translation>下一页</translation>
        <extra-en_US>Next Page</extra-en_US>
    </message>
    <message>
        <source>STRING_COMMENT</source>
        <translation>备注</translation>
        <extra-en_US>Comment</extra-en_US>
    </message>
    <message>
        <source>STRING_LOCAL_PRE_PAGE</source>
        <translation>本地上一页</translation>
        <extra-en_US>Local Pre Page</extra-en_US>
    </message>
    <message>
        <source>STRING_LOCAL_NEXT_PAGE</source>
        <translation>本地下一页</translation>
        <extra-en_US>Local Next Page</extra-en_US>
    </message>
</context>
<context>
    <name>WebView</name>
    <message>
        <source>STRING_LAODING</source>
        <translation>正在加载中...</translation>
        <extra-en_US>Loading...</extra-en_US>
    </message>
</context>
</TS>
