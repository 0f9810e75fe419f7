#pragma once

// The exam page that the browser benchmarks load, and the median they print.

#include <QByteArray>
#include <QList>

#include <algorithm>

namespace bench {

// A page of the size and kind an exam site shows: styled text, a few questions, a script. Its load event
// reports to the server, which is the moment both browsers are timed to.
inline QByteArray examPage()
{
    QByteArray questions;
    for (int i = 1; i <= 20; ++i) {
        questions += QByteArrayLiteral("<fieldset><legend>第") + QByteArray::number(i) +
                     QByteArrayLiteral("题 Which statement about the passage is true?</legend>");
        for (const char *choice : {"A", "B", "C", "D"})
            questions += QByteArrayLiteral("<label><input type=\"radio\" name=\"q") + QByteArray::number(i) +
                         QByteArrayLiteral("\"> ") + choice +
                         QByteArrayLiteral(". An answer of moderate length</label>");
        questions += QByteArrayLiteral("</fieldset>\n");
    }
    return QByteArrayLiteral(R"(<!DOCTYPE html>
<html lang="zh-CN"><head><meta charset="utf-8"><title>模拟考试</title>
<style>
body { font-family: sans-serif; margin: 0; background: #f4f6f8; color: #222; }
header { background: #1f4e79; color: white; padding: 12px 24px; display: flex; justify-content: space-between; }
main { max-width: 900px; margin: 24px auto; background: white; padding: 24px; box-shadow: 0 1px 4px #0003; }
fieldset { border: 1px solid #ccd; margin: 12px 0; padding: 8px 16px; }
label { display: block; padding: 4px 0; }
button { background: #1f4e79; color: white; border: 0; padding: 8px 24px; font-size: 16px; }
</style></head>
<body><header><span>模拟考试 · 第一场</span><span id="clock">剩余时间 60:00</span></header>
<main><h1>阅读理解</h1>
<p>Read the passage and answer the questions below. 请阅读下文并回答问题。</p>
)") + questions +
           QByteArrayLiteral(R"(<button id="submit">提交</button></main>
<script>
let left = 3600;
setInterval(() => { left--; document.getElementById('clock').textContent =
  '剩余时间 ' + String(Math.floor(left / 60)).padStart(2, '0') + ':' + String(left % 60).padStart(2, '0'); }, 1000);
window.addEventListener('load', () => { fetch('/loaded', { method: 'POST', cache: 'no-store' }); });
</script></body></html>
)");
}

inline double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n == 0 ? 0 : (n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2);
}

} // namespace bench
