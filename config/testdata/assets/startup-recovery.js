console.log("recovery");
