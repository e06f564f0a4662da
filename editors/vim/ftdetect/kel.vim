" Kelvor model files
autocmd BufNewFile,BufRead *.kel setfiletype kel
