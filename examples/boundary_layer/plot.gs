* The convective boundary layer, lowest kilometre, written to theta_flux.png:
* left, the horizontally averaged theta (K) at every history time;
* right, the mean heat flux w'theta' (K m/s) at the last time on the w levels: resolved
* (w times theta' averaged to the w level, less the product of the means), subgrid
* (-khv dtheta/dz) and their total, which at the ground is the surface flux thflux.
'open ko5_s.ctl'
'open ko5_w.ctl'
'q file 1'
line = sublin(result, 5)
nx = subwrd(line, 3) ; ny = subwrd(line, 6) ; nt = subwrd(line, 12)
* horizontal means, unweighted (ave would weight y, the descriptor's latitude, by its cosine)
mean = ', x=1, x='nx'), y=1, y='ny')'
'set x 1' ; 'set y 1'

* mean theta, one colour per time, with a legend of the times
'set vpage 0 5.5 0 8.5' ; 'set grads off' ; 'set parea 1.1 5.1 1.3 7.7'
'set lev 0 1' ; 'set ylab %g'
t = 1
while (t <= nt)
  'set t 't
  'set vrange 300 306' ; 'set xlint 1' ; 'set cmark 0' ; 'set ccolor 't ; 'set cthick 6'
  'd mean(mean(th'mean
  t = t + 1
endwhile
plotarea()
t = 1
while (t <= nt)
  m = minutes(t)
  legend(1, t, 6, t, m' min')
  t = t + 1
endwhile
'draw title mean theta'
'draw xlab theta (K)' ; 'draw ylab z (km)'

* heat fluxes at the last time, on the w levels of the lowest kilometre
'set vpage 5.5 11 0 8.5' ; 'set grads off' ; 'set parea 1.1 5.1 1.3 7.7'
'set dfile 2' ; 'set x 1' ; 'set y 1' ; 'set t 'nt
'set z 1 21' ; 'set ylab %g'
_fmin = -0.02 ; _fmax = 0.06
'set vrange '_fmin' '_fmax ; 'set xlint 0.01' ; 'set cmark 0' ; 'set ccolor 15' ; 'set cthick 1'
'd lev * 0'
plotarea()
* 1 resolved, 2 subgrid, 3 total; at the ground w = 0 and the subgrid flux is the surface flux
'set z 1'
'd mean(mean(thflux.1'mean
_f.1.1 = 0 ; _f.2.1 = value(result) ; _f.3.1 = _f.2.1 ; _z.1 = 0
k = 2
while (k <= 21)
  'set z 'k
  'q dims'
  line = sublin(result, 4)
  _z.k = subwrd(line, 6)
  km = k - 1
  dzm = (_z.k - _z.km) * 1000
  thw = '(thpert.1(z='km') + thpert.1(z='k'))/2'
  'd mean(mean(w*'thw mean' - mean(mean(w'mean' * mean(mean('thw mean
  _f.1.k = value(result)
  'd -mean(mean(khv * (th.1(z='k') - th.1(z='km'))'mean' / 'dzm
  _f.2.k = value(result)
  _f.3.k = _f.1.k + _f.2.k
  k = k + 1
endwhile
profile(1, 3, 4, 5)
profile(2, 2, 2, 5)
profile(3, 1, 1, 8)
xs = fx(_f.3.1)
'set line 1 1 6' ; 'draw mark 3 'xs' '_yb' 0.15'
v = math_format('%.4f', _f.3.1)
legend(1, 1, 8, 1, 'total')
legend(3, 4, 5, 2, 'resolved')
legend(2, 2, 5, 3, 'subgrid')
y = _yt - 1.0 ; xm = _xl + 0.4 ; xs = _xl + 0.75
'set line 1 1 6' ; 'draw mark 3 'xm' 'y' 0.15'
'draw string 'xs' 'y' surface flux 'v
m = minutes(nt)
'draw title heat flux, 'm' min'
"draw xlab w'theta' (K m/s)" ; 'draw ylab z (km)'
'printim theta_flux.png white x1100 y850'
'quit'
return

* the plot area of the last display, in page inches
function plotarea()
  'q gxinfo'
  line = sublin(result, 3)
  _xl = subwrd(line, 4) ; _xr = subwrd(line, 6)
  line = sublin(result, 4)
  _yb = subwrd(line, 4) ; _yt = subwrd(line, 6)
return

* the number on the "Result value" line of a display's output
function value(out)
  i = 1
  while (1)
    line = sublin(out, i)
    if (line = '') ; return 'none' ; endif
    if (subwrd(line, 1) = 'Result') ; return subwrd(line, 4) ; endif
    i = i + 1
  endwhile

* the page position of a flux value
function fx(v)
return _xl + (v - _fmin) / (_fmax - _fmin) * (_xr - _xl)

* flux profile n (values _f.n.k at heights _z.k km) as a line with a mark at every level
function profile(n, sty, col, thk)
  'set line 'col' 'sty' 'thk
  k = 1
  while (k <= 21)
    x = fx(_f.n.k)
    y = _yb + _z.k / _z.21 * (_yt - _yb)
    if (k > 1) ; 'draw line 'x0' 'y0' 'x' 'y ; endif
    x0 = x ; y0 = y
    k = k + 1
  endwhile
return

* legend row (from 1, at the top left of the plot area): a line sample and its text
function legend(sty, col, thk, row, text)
  y = _yt - 0.25 * row
  x1 = _xl + 0.15 ; x2 = x1 + 0.5 ; xs = x2 + 0.1
  'set line 'col' 'sty' 'thk
  'draw line 'x1' 'y' 'x2' 'y
  'set strsiz 0.12' ; 'set string 1 l 5'
  'draw string 'xs' 'y' 'text
return

* minutes since the start of history time t (the descriptor's times start at 00:00Z)
function minutes(t)
  'set t 't
  'q dims'
  line = sublin(result, 5)
  time = subwrd(line, 6)
* hh:mmZ..., or hhZ... on the hour
  mm = 0
  if (substr(time, 3, 1) = ':') ; mm = substr(time, 4, 2) ; endif
return substr(time, 1, 2) * 60 + mm
