* The moist benchmark bubble at 1000 s in the x-z section, central 10 km of the 20 km domain:
* theta-e' (K, shaded every 0.5 K, labelled contours every 1 K) and w (m/s, labelled contours
* every 2 m/s), written to thetae_w_1000s.png. theta-e = theta exp(lv qv / (cp T)); its
* perturbation is taken against the unperturbed column at the west wall at the start.
'open ko5_s.ctl'
'open ko5_w.ctl'
'set y 1' ; 'set z 1 100'
'set x 1 200' ; 'set t 3'
'define te = 'thetae()' - ave(ave('thetae()', x=1, x=1), t=1, t=1)'
'set vpage 0 5.5 0 8.5' ; 'set grads off' ; 'set parea 1 5 1.9 8'
'set lon -5 5' ; 'set xlab %g' ; 'set ylab %g'
'set gxout shaded' ; 'set clevs 0.5 1 1.5 2 2.5 3 3.5 4 4.5 5' ; 'set ccols 0 14 4 11 5 13 3 10 7 12 8'
'd te'
'run colourbar.gs'
'set gxout contour' ; 'set clevs 1 2 3 4 5' ; 'set ccolor 1' ; 'set cthick 3'
'set clab masked' ; 'set clopts 1 3 0.11'
'd te'
'draw title theta-e pert. (K), 1000 s'
'draw xlab x (km)' ; 'draw ylab z (km)'
'set vpage 5.5 11 0 8.5' ; 'set grads off' ; 'set parea 1 5 1.9 8'
'set dfile 2' ; 'set y 1' ; 'set lon -5 5' ; 'set lev 0 10' ; 'set t 3'
'set xlab %g' ; 'set ylab %g'
'set gxout contour' ; 'set cint 2' ; 'set ccolor 1' ; 'set cthick 3'
'set clab masked' ; 'set clopts 1 3 0.11'
'd w'
'draw title w (m/s), 1000 s'
'draw xlab x (km)' ; 'draw ylab z (km)'
'printim thetae_w_1000s.png white x1100 y850'
'quit'
return

* theta exp(lv qv / (cp T)) as an expression, each field taken at every point
function thetae()
  th = 'th' ; qv = 'qv' ; prs = 'prs'
return th'*exp(2.501e6*'qv'/(1005.7*'th'*pow('prs'/100000,0.28571)))'
