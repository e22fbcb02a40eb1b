* The convective boundary layer: the mean theta (K) profile every 15 min (left) and the resolved
* heat flux w'theta' (K m/s) at 60 min (right), lowest kilometre; written to theta_flux.png
'open ko5_s.ctl'
'set x 1' ; 'set y 1' ; 'set z 1 20'
'set vpage 0 5.5 0 8.5' ; 'set grads off'
t = 1
while (t <= 5)
  'set t 't
  'set vrange 300 306' ; 'set xlint 1' ; 'set cmark 0' ; 'set ccolor 't ; 'set cthick 6'
  'd ave(ave(th,x=1,x=64),y=1,y=64)'
  t = t + 1
endwhile
'draw title mean theta (K), 0 to 60 min'
'draw ylab z (km)'
'set vpage 5.5 11 0 8.5' ; 'set grads off'
'set t 5' ; 'set vrange -0.02 0.06' ; 'set ccolor 1' ; 'set cmark 0' ; 'set cthick 6'
'define wm = ave(ave(winterp,x=1,x=64),y=1,y=64)'
'define tm = ave(ave(thpert,x=1,x=64),y=1,y=64)'
'd ave(ave(winterp*thpert,x=1,x=64),y=1,y=64) - wm*tm'
'draw title resolved heat flux, 60 min'
'printim theta_flux.png white x1100 y850'
'quit'
