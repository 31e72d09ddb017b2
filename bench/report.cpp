/* The benchmark's output: the table on standard output, the same rows as CSV, and
   the scaling figures drawn as an SVG of line charts. */
#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bench.h"

namespace {

const char *const kColours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd", "#ff7f0e", "#7f7f7f"};
constexpr int kChartW = 460, kChartH = 330;                     /* pixels of one chart */
constexpr int kLeft = 64, kRight = 16, kTop = 40, kBottom = 52; /* plot margins */

std::string number(double v)
{
    char text[64];
    if (isnan(v))
        return "-";
    double a = fabs(v);
    snprintf(text, sizeof text,
             a >= 1000  ? "%.0f"
             : a >= 100 ? "%.1f"
             : a >= 10  ? "%.2f"
                        : "%.3f",
             v);
    return text;
}

std::string verdict(const bench_row &r)
{
    return r.met < 0 ? "" : r.met ? "met" : "MISSED";
}

/* CSV field: quoted when it holds a comma or a quote. */
std::string field(const std::string &s)
{
    if (s.find_first_of(",\"") == std::string::npos)
        return s;
    std::string q = "\"";
    for (char c : s)
        q += c == '"' ? std::string("\"\"") : std::string(1, c);
    return q + "\"";
}

std::string xml(const std::string &s)
{
    std::string q;
    for (char c : s) {
        if (c == '<')
            q += "&lt;";
        else if (c == '>')
            q += "&gt;";
        else if (c == '&')
            q += "&amp;";
        else
            q += c;
    }
    return q;
}

/* Maps data values to pixels along one axis, linear or logarithmic. */
struct axis {
    double lo, hi;
    bool log;
    double p0, p1; /* pixels of lo and hi */
    double at(double v) const
    {
        double t = log ? (log10(v) - log10(lo)) / (log10(hi) - log10(lo)) : (v - lo) / (hi - lo);
        return p0 + t * (p1 - p0);
    }
};

/* Tick values for an axis: 1-2-5 steps when linear, 1-2-5 decades when logarithmic. */
std::vector<double> ticks(double lo, double hi, bool log)
{
    std::vector<double> t;
    if (log) {
        for (int e = (int)floor(log10(lo)); pow(10, e) <= hi * 1.0001; e++)
            for (double m : {1.0, 2.0, 5.0}) {
                double d = pow(10, e) * m;
                if (d >= lo * 0.9999 && d <= hi * 1.0001)
                    t.push_back(d);
            }
        return t;
    }
    double raw = (hi - lo) / 5, mag = pow(10, floor(log10(raw))), step = mag;
    for (double m : {1.0, 2.0, 5.0, 10.0})
        if (mag * m >= raw) {
            step = mag * m;
            break;
        }
    for (long i = (long)ceil(lo / step); (double)i * step <= hi + step * 1e-9; i++)
        t.push_back((double)i * step);
    return t;
}

void draw_chart(FILE *f, const bench_chart &c, int ox, int oy)
{
    double ylo = HUGE_VAL, yhi = -HUGE_VAL;
    for (const bench_series &s : c.series)
        for (double v : s.y)
            if (!isnan(v) && (!c.log_y || v > 0)) {
                ylo = std::min(ylo, v);
                yhi = std::max(yhi, v);
            }
    if (!(ylo <= yhi))
        ylo = 0, yhi = 1;
    if (c.log_y) {
        ylo = pow(10, floor(log10(ylo)));
        yhi = pow(10, ceil(log10(yhi)));
    } else {
        ylo = 0;
        yhi = yhi * 1.1;
    }
    double xlo = c.x.front(), xhi = c.x.back();
    bool log_x = xhi / xlo >= 16; /* channel counts: doublings read better */
    axis ax{xlo, xhi, log_x, (double)ox + kLeft, (double)ox + kChartW - kRight};
    axis ay{ylo, yhi, c.log_y, (double)oy + kChartH - kBottom, (double)oy + kTop};

    fprintf(f, "<text x='%d' y='%d' font-size='14' font-weight='bold'>%s</text>\n", ox + kLeft,
            oy + 22, xml(c.title).c_str());
    fprintf(f, "<rect x='%.1f' y='%.1f' width='%.1f' height='%.1f' fill='none' stroke='#444'/>\n",
            ax.p0, ay.p1, ax.p1 - ax.p0, ay.p0 - ay.p1);
    for (double v : ticks(ylo, yhi, c.log_y)) {
        double y = ay.at(v);
        fprintf(f, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/>\n", ax.p0, y,
                ax.p1, y);
        fprintf(f, "<text x='%.1f' y='%.1f' font-size='11' text-anchor='end'>%g</text>\n",
                ax.p0 - 4, y + 4, v);
    }
    for (double v : c.x) {
        double x = ax.at(v);
        fprintf(f, "<line x1='%.1f' y1='%.1f' x2='%.1f' y2='%.1f' stroke='#ddd'/>\n", x, ay.p0, x,
                ay.p1);
        fprintf(f, "<text x='%.1f' y='%.1f' font-size='11' text-anchor='middle'>%g</text>\n", x,
                ay.p0 + 15, v);
    }
    fprintf(f, "<text x='%.1f' y='%d' font-size='12' text-anchor='middle'>%s</text>\n",
            (ax.p0 + ax.p1) / 2, oy + kChartH - 14, xml(c.xlabel).c_str());
    fprintf(f,
            "<text x='%d' y='%.1f' font-size='12' text-anchor='middle' "
            "transform='rotate(-90 %d %.1f)'>%s</text>\n",
            ox + 14, (ay.p0 + ay.p1) / 2, ox + 14, (ay.p0 + ay.p1) / 2, xml(c.ylabel).c_str());

    for (size_t i = 0; i < c.series.size(); i++) {
        const bench_series &s = c.series[i];
        const char *colour = kColours[i % (sizeof kColours / sizeof kColours[0])];
        std::string points;
        for (size_t k = 0; k < c.x.size() && k < s.y.size(); k++) {
            if (isnan(s.y[k]) || (c.log_y && s.y[k] <= 0))
                continue;
            char p[64];
            snprintf(p, sizeof p, "%.1f,%.1f ", ax.at(c.x[k]), ay.at(s.y[k]));
            points += p;
            fprintf(f, "<circle cx='%.1f' cy='%.1f' r='3' fill='%s'/>\n", ax.at(c.x[k]),
                    ay.at(s.y[k]), colour);
        }
        fprintf(f, "<polyline points='%s' fill='none' stroke='%s' stroke-width='2'%s/>\n",
                points.c_str(), colour, s.dashed ? " stroke-dasharray='5,4'" : "");
        int ly = oy + kTop + 8 + 16 * (int)i;
        fprintf(f, "<line x1='%.1f' y1='%d' x2='%.1f' y2='%d' stroke='%s' stroke-width='2'%s/>\n",
                ax.p0 + 10, ly, ax.p0 + 30, ly, colour, s.dashed ? " stroke-dasharray='5,4'" : "");
        fprintf(f, "<text x='%.1f' y='%d' font-size='11'>%s</text>\n", ax.p0 + 36, ly + 4,
                xml(s.name).c_str());
    }
}

} // namespace

double bench_median(std::vector<double> v)
{
    v.erase(std::remove_if(v.begin(), v.end(), [](double d) { return isnan(d); }), v.end());
    if (v.empty())
        return NAN;
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void bench_print_table(const std::vector<bench_row> &rows)
{
    printf("%-10s %-34s %-24s %10s %-8s %10s %-18s %-8s %s\n", "group", "case", "metric", "median",
           "unit", "ratio", "to", "goal", "");
    std::string group;
    for (const bench_row &r : rows) {
        if (r.group != group && !group.empty())
            printf("\n");
        group = r.group;
        printf("%-10s %-34s %-24s %10s %-8s %10s %-18s %-8s %s\n", r.group.c_str(), r.name.c_str(),
               r.metric.c_str(), number(r.value).c_str(), r.unit.c_str(),
               r.ratio_to.empty() ? "" : number(r.ratio).c_str(), r.ratio_to.c_str(),
               r.goal.c_str(), verdict(r).c_str());
    }
}

bool bench_write_csv(const std::string &path, const std::vector<bench_row> &rows)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    fprintf(f, "group,case,metric,median,unit,ratio,ratio_to,goal,status\n");
    for (const bench_row &r : rows)
        fprintf(f, "%s,%s,%s,%.6g,%s,%s,%s,%s,%s\n", field(r.group).c_str(), field(r.name).c_str(),
                field(r.metric).c_str(), r.value, field(r.unit).c_str(),
                r.ratio_to.empty() ? "" : number(r.ratio).c_str(), field(r.ratio_to).c_str(),
                field(r.goal).c_str(), verdict(r).c_str());
    return fclose(f) == 0;
}

bool bench_write_svg(const std::string &path, const std::vector<bench_chart> &charts,
                     const std::string &caption)
{
    FILE *f = fopen(path.c_str(), "w");
    if (!f)
        return false;
    int cols = charts.size() < 2 ? 1 : 2;
    int rows = ((int)charts.size() + cols - 1) / cols;
    int w = cols * kChartW, h = rows * kChartH + 30;
    fprintf(f,
            "<svg xmlns='http://www.w3.org/2000/svg' width='%d' height='%d' "
            "font-family='sans-serif'>\n<rect width='100%%' height='100%%' fill='white'/>\n",
            w, h);
    for (size_t i = 0; i < charts.size(); i++)
        draw_chart(f, charts[i], (int)(i % cols) * kChartW, (int)(i / cols) * kChartH);
    fprintf(f, "<text x='10' y='%d' font-size='11' fill='#555'>%s</text>\n</svg>\n", h - 10,
            xml(caption).c_str());
    return fclose(f) == 0;
}
