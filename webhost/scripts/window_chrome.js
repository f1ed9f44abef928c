// (written with the page-scripts work)
